/*
 * Tests the workflow template the AI service fills for each job. The built-in default must match
 * the packaged asset byte for byte. Probe::apply replaces placeholders with job values under the
 * rules the FillingRules table lays down. Probe::places and Probe::read decide which file on disk
 * is used, falling back to the built-in text. A loaded template is kept per service, while a
 * broken one fails generate after the image upload but before any "/prompt" is sent.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include "ComfyUiServiceProbe.h"
#include "FakeComfyServer.h"
#include "ai/ComfyUiService.h"
#include "ai/DefaultWorkflow.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Probe = ComfyUiServiceProbe;

// This relative path is used both under the packaged data folder and in every search place below.
const QString kAsset = "assets/workflows/i2i_qwen_image_2.1.json";

// The keys are inserted in this order, and filling follows it, as the end of FillingRules relies
// on.
Probe::Values jobValues() {
    Probe::Values v;
    v.insertOrAssign("input_image", QString("vistaloom-1700000000000.jpg"));
    v.insertOrAssign("prompt", QString("make it nice"));
    v.insertOrAssign("width", qint64{1920});
    v.insertOrAssign("height", qint64{1080});
    v.insertOrAssign("longest_edge", qint64{1920});
    v.insertOrAssign("short_edge", qint64{1080});
    v.insertOrAssign("target_size", qint64{1920});
    v.insertOrAssign("resolution", qint64{1080});
    v.insertOrAssign("seed", qint64{77});
    v.insertOrAssign("filename_prefix", QString("vistaloom/lake"));
    return v;
}

// Runs with the process in another folder and puts it back afterwards.
struct ScopedCurrentDir {
    // Member initializers run before the constructor body, so old holds the folder from before the
    // change.
    QString old = QDir::currentPath();
    explicit ScopedCurrentDir(const QString& dir) { QDir::setCurrent(dir); }
    ~ScopedCurrentDir() { QDir::setCurrent(old); }
};

TEST(WorkflowTemplate, BuiltInDefaultIsTheShippedWorkflow) {
    const QString text = QString::fromUtf8(defaultWorkflowText());
    // The length pins the built-in text, so any edit to it shows up here.
    EXPECT_EQ(text.size(), 2075);
    // The copy shipped beside the executable must equal the compiled-in text.
    QFile packaged(QCoreApplication::applicationDirPath() + "/data/app_assets/" + kAsset);
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(packaged.readAll(), QByteArray(defaultWorkflowText()));

    const Json wf = Json::parse(defaultWorkflowText());
    std::vector<std::string> ids;
    // The ids are compared in the order items() yields them.
    for (const auto& [id, node] : wf.items()) {
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"461", "470", "459:451", "459:453", "459:454", "459:456",
                                             "459:457", "459:458", "459:468", "459:469", "459:474"}));
    // The template also carries plain typed values, not only placeholder strings, and these must
    // keep their types.
    EXPECT_EQ(wf["459:458"]["inputs"]["steps"], Json(25));
    EXPECT_TRUE(wf["459:468"]["inputs"]["switch"].is_boolean());
}

TEST(WorkflowTemplate, DefaultFilledForOneJob) {
    const Json tmpl = Json::parse(defaultWorkflowText());
    // A copy is taken before filling so the next check can show that apply leaves its input
    // untouched.
    const Json before = tmpl;
    const Json wf = Probe::apply(tmpl, jobValues());
    EXPECT_EQ(tmpl, before); // one template serves every job
    EXPECT_EQ(wf["459:456"]["inputs"]["width"], Json(1920));
    EXPECT_EQ(wf["459:456"]["inputs"]["height"], Json(1080));
    EXPECT_EQ(wf["459:474"]["inputs"]["resolution"], Json(1080));
    EXPECT_EQ(wf["459:474"]["inputs"]["prompt"], Json("make it nice"));
    EXPECT_EQ(wf["459:474"]["inputs"]["negative_prompt"], Json(""));
    EXPECT_EQ(wf["470"]["inputs"]["image"], Json("vistaloom-1700000000000.jpg"));
    EXPECT_EQ(wf["461"]["inputs"]["filename_prefix"], Json("vistaloom/lake"));
    EXPECT_EQ(wf["459:458"]["inputs"]["seed"], Json(77));
    // Link arrays naming another node and an output slot pass through unchanged.
    EXPECT_EQ(wf["459:458"]["inputs"]["model"], Json::array({"459:469", 0}));
}

TEST(WorkflowTemplate, FillingRules) {
    struct Row {
        const char* name;
        Json in;
        Json out;
    };
    // Only a whole string, after trimming, that becomes a number once filled turns into a number.
    // For example, "{height}e2" fills to "1080e2", which reads as 108000.0, and "-{seed}" fills to
    // "-77", which reads as -77. Text around a placeholder, a number with no placeholder, unknown
    // keys and object member names all stay as they are.
    const QList<Row> rows = {
        {"single brace to integer", "{width}", 1920},
        {"double brace, no braces left", "{{seed}}", 77},
        {"trimmed to integer", "  {height}\n", 1080},
        {"among words stays text", "w={width}px", "w=1920px"},
        {"untrimmed when text", " {short_edge} px ", " 1080 px "},
        {"number without placeholder stays text", "25", "25"},
        {"decimal", "{seed}.5", 77.5},
        {"exponent", "{height}e2", 108000.0},
        {"signed", "-{seed}", -77},
        {"every key", "{longest_edge}/{target_size}/{resolution}", "1920/1920/1080"},
        {"unknown key stays", "{foo} {width}", "{foo} 1920"},
        {"unknown alone stays", "{foo}", "{foo}"},
        {"numbers and flags pass", Json::array({1, 2.5, true, nullptr}),
         Json::array({1, 2.5, true, nullptr})},
        {"lists and member names", Json{{"{width}", Json::array({"{height}", "x"})}},
         Json{{"{width}", Json::array({1080, "x"})}}},
    };
    // Each value is wrapped under the key "n" so that apply always receives an object.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Probe::apply(Json{{"n", row.in}}, jobValues())["n"], row.out);
    }

    // A value that holds a later key's placeholder gets it filled; an earlier one's stays.
    Probe::Values v = jobValues();
    // input_image is filled first with "{seed}", and the later seed pass then turns that into 77.
    // filename_prefix is filled with "{width}" after width's turn has passed, so it stays as text.
    v.insertOrAssign("input_image", QString("{seed}"));
    v.insertOrAssign("filename_prefix", QString("{width}"));
    EXPECT_EQ(Probe::apply(Json{{"a", "{input_image}"}, {"b", "{filename_prefix}"}}, v),
              (Json{{"a", 77}, {"b", "{width}"}}));
}

TEST(WorkflowTemplate, SearchPlaces) {
    // The search order is the bare relative path, then the working folder, then the app folder's
    // data, a framework Resources folder beside it, the app folder itself, and finally a
    // "vistaloom" folder next to the app folder.
    EXPECT_EQ(
        Probe::places("/cwd", "/opt/app"),
        QStringList({kAsset, "data/app_assets/" + kAsset, "/cwd/" + kAsset, "/cwd/data/app_assets/" + kAsset,
                     "/opt/app/data/app_assets/" + kAsset,
                     "/opt/app/../Frameworks/App.framework/Versions/Current/Resources/app_assets/" + kAsset,
                     "/opt/app/" + kAsset, "/opt/vistaloom/data/app_assets/" + kAsset}));
}

TEST(WorkflowTemplate, FirstReadableUtf8FileWins) {
    test::TempDataDir dir;
    // These bytes are not valid UTF-8, so the file is skipped even though it exists.
    const QString bad = dir.write("bad.json", "{\"x\": \"\xff\xfe\"}");
    const QString good = dir.write("good.json", "{\"found\": true}");
    // A folder that carries a .json name cannot be read as a file and is passed over.
    QDir(dir.root()).mkpath("folder.json");
    const QString missing = dir.root() + "/missing.json";
    EXPECT_EQ(Probe::read({missing, bad, dir.root() + "/folder.json", good}), "{\"found\": true}");
    // When no place yields readable UTF-8, the built-in text is returned.
    EXPECT_EQ(Probe::read({missing, bad}), QString::fromUtf8(defaultWorkflowText()));
}

TEST(WorkflowTemplate, LoadedOnceAndBrokenTemplateFailsTheJob) {
    test::TempDataDir dir;
    // The relative asset path is the first search place, so it now resolves inside the temporary
    // folder.
    ScopedCurrentDir cwd(dir.root());
    test::FakeClock clock;
    test::FakeComfyServer fake;
    const QString input = dir.write("in.jpg", "jpeg");

    // A template beside the process comes first; it is read once per client.
    dir.write(kAsset, "{\"1\": {\"inputs\": {\"image\": \"{input_image}\"}, \"class_type\": \"LoadImage\"}}");
    ComfyUiService service(clock, fake.baseUrl(), 60min);
    // The first load reads the file. Rewriting the file afterwards changes nothing, because the
    // service keeps what it loaded in workflow.
    const Json first = test::wait(Probe::load(service));
    dir.write(kAsset, "{\"changed\": 1}");
    EXPECT_EQ(test::wait(Probe::load(service)), first);
    ASSERT_TRUE(service.workflow);
    EXPECT_EQ(first["1"]["class_type"], Json("LoadImage"));

    // A template that is not JSON fails the job with the decoder's text and is not kept.
    dir.write(kAsset, "{\"1\": ");
    // A new service is needed because the cached template belongs to each service.
    ComfyUiService broken(clock, fake.baseUrl(), 60min);
    ComfyUiService::GenerateOptions o;
    o.output = dir.root() + "/out.jpg";
    o.width = 8;
    o.height = 8;
    try {
        // The input image is uploaded before the template is parsed, so the upload count below is
        // 1 while no prompt is queued.
        test::wait(broken.generate(input, o));
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        // The message is "FormatException: " followed by the JSON library's parse error text.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("FormatException: [json.exception.parse_error"))
            << e.what();
    }
    // A failed parse leaves workflow empty, so a later load tries the file again.
    EXPECT_FALSE(broken.workflow);
    EXPECT_EQ(fake.http().count("/upload/image"), 1);
    EXPECT_EQ(fake.http().count("/prompt"), 0);

    // This is valid JSON but not an object, and it is still rejected and not cached.
    dir.write(kAsset, "[1, 2]");
    EXPECT_THROW(test::wait(Probe::load(broken)), std::exception);
    EXPECT_FALSE(broken.workflow);
}

} // namespace
} // namespace vl
