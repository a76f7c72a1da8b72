// The AI server's answers (the seam's script: upload, queue, then history and queue polls and
// the download, in the order the job asks): a job ends with its result written or with one of
// our failures, never another one; the connection test never fails.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include <QFile>

#include <nlohmann/json.hpp>

#include "FakeHttp.h"
#include "FuzzKit.h"
#include "ai/ComfyUiService.h"
#include "ai/DefaultWorkflow.h"
#include "support/Errors.h"
#include "support/FakeClock.h"

using namespace vl;
using namespace std::chrono_literals;

namespace {

test::FakeClock& fakeClock() {
    static test::FakeClock c;
    return c;
}

void generate() {
    static const Json workflow = decodeJson(QByteArray(defaultWorkflowText()));
    static const QString input =
        fuzz::writeScratch(QStringLiteral("input.jpg"), QByteArray("\xFF\xD8\xFF\xD9", 4));
    const QString output = fuzz::scratch() + QStringLiteral("/result.png");
    QFile::remove(output);

    auto service =
        std::make_shared<ComfyUiService>(fakeClock(), QStringLiteral("http://127.0.0.1:8189/"), 60s);
    service->workflow = workflow;
    AiGenerateOptions options;
    options.output = output;
    options.width = 1920;
    options.height = 1080;
    options.seed = 7;
    options.filenamePrefix = QStringLiteral("vistaloom");
    options.onQueuePosition = [](int position) {
        if (position < 0) {
            fuzz::fail("a negative queue position");
        }
    };
    try {
        const QString written = fuzz::run(service->generate(input, options), [] { fakeClock().advance(2s); });
        if (written != output || !QFile::exists(output)) {
            fuzz::fail("a finished job without its result");
        }
    } catch (const Error&) {
        // Refusals, time-outs, shapes we do not understand, transfer failures: all ours.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz: %s: %s\n", typeid(e).name(), e.what());
        fuzz::fail("the job failed with an error of another kind");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray script(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::setScript(script);
    generate();

    fuzz::setScript(script);
    (void)fuzz::run(ComfyUiService::testConnection(QStringLiteral("127.0.0.1:8189"), fakeClock()),
                    [] { fakeClock().advance(1s); });
    return 0;
}
