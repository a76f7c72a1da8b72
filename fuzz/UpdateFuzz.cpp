// The update check on any "updates.json" and folder page (the seam's script: the manifest's
// answer, then the page's): it never fails, and an update it reports is newer than this build.
#include <cstddef>
#include <cstdint>

#include "FakeHttp.h"
#include "FuzzKit.h"
#include "support/BuildConfig.h"
#include "support/FakeClock.h"
#include "system/UpdateService.h"

using namespace vl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test::FakeClock clock;
    const QByteArray script(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& key : {QStringLiteral("linux"), QStringLiteral("windows")}) {
        fuzz::setScript(script);
        UpdateService service(QStringLiteral("https://updates.example/downloads/"), clock, key);
        const UpdateCheck result = fuzz::run(service.check());
        if (result.hasUpdate()) {
            if (result.error) {
                fuzz::fail("an update with an error");
            }
            if (!UpdateService::isNewer(*result.latestVersion, QString::fromUtf8(build::appVersion))) {
                fuzz::fail("an update that is not newer than this build");
            }
        }
        if (fuzz::requests().size() > 2) {
            fuzz::fail("more than the manifest and the page were asked for");
        }
    }
    return 0;
}
