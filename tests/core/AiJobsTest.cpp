/*
 * Tests AppState's AI variant jobs on AppStateFixture, which provides a recording log, a fake
 * clock and a temporary data folder. It covers target sizes, seeds and file prefixes, the order
 * AiPlan starts variants in, and job keys of the form "camera:variant:monitor" with their result
 * files. It also covers the five-second debounce of the fill and upsample switches, how the two
 * switches are coupled and saved, the getters for the current key, and how job durations are
 * measured on the fake clock through ScriptedAiClient.
 */
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AppStateFixture.h"
#include "core/models/AiPlan.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// Writes a small result and, when told to, lets the AI server "take" some time on the clock.
class ScriptedAiClient final : public AiClient {
public:
    // Holds a reference to the fixture's clock, so generate moves the same time that AppState
    // measures jobs against.
    ScriptedAiClient(FakeClock& clock, Duration takes)
        : _clock(clock)
        , _takes(takes) {}
    QCoro::Task<QString> generate(QString input, AiGenerateOptions options) override {
        inputs << input;
        // Moving the clock here makes the job seem to take exactly takes.
        _clock.advance(_takes);
        // Creates the output folder and writes a small file, so a result exists where the caller
        // expects it.
        QDir().mkpath(QFileInfo(options.output).path());
        QFile out(options.output);
        out.open(QIODevice::WriteOnly);
        out.write("result");
        co_return QString(options.output);
    }
    QStringList inputs;

private:
    FakeClock& _clock;
    Duration _takes;
};

class AiJobsTest : public AppStateFixture {
protected:
    // Starts a state with three cameras and five monitors, whose indices 0 to 4 follow the sizes
    // listed. It waits for init and any spawned work, then clears the log so counts see only the
    // test's own calls.
    RecordingAppState& started(const QByteArray& state = "{}") {
        catalogue(3);
        stateFile(state);
        auto& s = makeState({{1920, 1080}, {2560, 1080}, {1080, 1920}, {3440, 1440}, {1600, 900}});
        wait(s.init());
        EXPECT_TRUE(waitForSpawned());
        log->clear();
        return s;
    }
    int count(const QString& entry) const { return static_cast<int>(log->count(entry)); }
};

TEST_F(AiJobsTest, SizesSeedsAndPrefixes) {
    auto& s = started();
    const auto size = [&s](std::optional<DisplaySize> input, AiVariant v, int monitor) {
        const QSize q = s._aiTargetSize(input, v, monitor);
        return QStringLiteral("%1x%2").arg(q.width()).arg(q.height());
    };
    const auto seed = [](const QString& uri) { return QString::number(AppState::_seedFor(Webcam{"", uri})); };
    const auto prefix = [](const QString& uri) { return AppState::_prefixFor(Webcam{"", uri}); };
    const DisplaySize hd{1920, 1080};
    struct Row {
        const char* name;
        std::function<QString()> actual;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"fill of a picture of the monitor's size", [&] { return size(hd, AiVariant::fill, 0); },
         "1920x1080"},
        {"fill of an unreadable picture", [&] { return size(std::nullopt, AiVariant::fill, 0); },
         "1920x1080"},
        {"upsample", [&] { return size(hd, AiVariant::upsample, 0); }, "3840x2160"},
        {"half a multiple of 8 goes up",
         [&] {
             // On monitor 1 (2560x1080), a 1280-wide input gives 1280 × 1080 / 2560 = 540. That
             // lies halfway between 536 and 544 and is taken up to 544.
             return size(DisplaySize{1280, 720}, AiVariant::fill, 1);
         },
         "1280x544"},
        {"portrait monitor", [&] { return size(hd, AiVariant::fill, 2); }, "1080x1920"},
        {"upsample on an ultra-wide", [&] { return size(hd, AiVariant::upsample, 3); }, "3840x1608"},
        {"short side raised to 512",
         [&] {
             // On monitor 4 (1600x900), 640 × 900 / 1600 = 360, which is below the floor and
             // raised to 512.
             return size(DisplaySize{640, 480}, AiVariant::fill, 4);
         },
         "640x512"},
        {"a header claiming a side beyond int",
         [&] {
             // A width far beyond int must not overflow; the result ends at 3840 on both sides.
             return size(DisplaySize{4294967295.0, 1.0}, AiVariant::fill, 0);
         },
         "3840x3840"},
        {"seed of abc", [&] { return seed("abc"); }, "440920331"},
        {"seed of an empty uri", [&] { return seed(""); }, "18652613"},
        {"prefix keeps letters and digits", [&] { return prefix("http://x/lake-view.jpg"); },
         "vlm_lakeviewjpg"},
        {"prefix of punctuation only", [&] { return prefix("http://x/-_-.--"); }, "vlm_cam"},
        {"prefix cut at 24", [&] { return prefix("http://x/abcdefghijklmnopqrstuvwxyz.jpg"); },
         "vlm_abcdefghijklmnopqrstuvwx"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(str(row.actual()), str(row.expected)) << row.name;
    }
}

TEST_F(AiJobsTest, PlanMakesTheMissingFillFirst) {
    using F = AiPlan::Flags;
    const auto f = [](bool fill, bool upsample) {
        F flags;
        flags.insertOrAssign(AiVariant::fill, fill);
        flags.insertOrAssign(AiVariant::upsample, upsample);
        return flags;
    };
    using S = std::set<AiVariant>;
    // As the cases show, the first flags mark variants that already have a result and the second
    // mark variants already running. Upsample needs fill first, and nothing starts while a needed
    // variant is running or when all are done.
    EXPECT_EQ(AiPlan::startNodes({}, {}, AiVariant::upsample), S{AiVariant::fill});
    EXPECT_EQ(AiPlan::startNodes(f(true, false), {}, AiVariant::upsample), S{AiVariant::upsample});
    EXPECT_EQ(AiPlan::startNodes(f(true, true), {}, AiVariant::upsample), S{});
    EXPECT_EQ(AiPlan::startNodes({}, f(true, false), AiVariant::upsample), S{});
    EXPECT_EQ(AiPlan::startNodes(f(true, false), f(false, true), AiVariant::upsample), S{});
    EXPECT_EQ(AiPlan::startNodes({}, {}, AiVariant::fill), S{AiVariant::fill});
    EXPECT_EQ(AiPlan::startNodes(f(true, false), {}, AiVariant::fill), S{});
}

TEST_F(AiJobsTest, KeysAndResultFiles) {
    auto& s = started();
    s.selectedIndex = 1;
    s.monitorIndex = 0;
    // Keys are matched whole, so "11:" and ":10" do not count as camera 1 on monitor 0.
    s.aiJobs.insertOrAssign("11:AiVariant.fill:0", {});
    s.aiJobs.insertOrAssign("1:AiVariant.fill:10", {});
    EXPECT_FALSE(s._currentGenKey());
    s.aiJobs.insertOrAssign("1:AiVariant.upsample:0", {});
    s.aiJobs.insertOrAssign("1:AiVariant.fill:0", {});
    EXPECT_EQ(str(s._nodeKey(AiVariant::fill)), "1:AiVariant.fill:0");
    // With both keys present, the upsample key is the one reported.
    EXPECT_EQ(str(s._currentGenKey().value_or("none")), "1:AiVariant.upsample:0");
    s.monitorIndex = 2;
    // A URL with no file name falls back to "webcam.jpg". Result files are named
    // "<name>-<variant>-m<monitor>.jpg" under the data folder's ai directory.
    EXPECT_EQ(str(QFileInfo(s._variantFile(Webcam{"", "http://x/"}, AiVariant::upsample)).fileName()),
              "webcam.jpg-upsample-m2.jpg");
    EXPECT_EQ(str(s._variantFile(Webcam{"", "http://x/lake.jpg"}, AiVariant::fill)),
              str(dir.file("ai/lake.jpg-fill-m2.jpg")));
    s.aiJobs.clear();
}

TEST_F(AiJobsTest, SwitchesWaitFiveSecondsAfterTheLastChange) {
    auto& s = started();
    // Each change restarts the wait. After the last change, 4999 ms starts nothing and 1 ms more
    // starts exactly one job.
    s.setAiAspectFill(true);
    clock.advance(2s);
    s.setAiAspectFill(false);
    clock.advance(2s);
    s.setAiAspectFill(true);
    clock.advance(4999ms);
    EXPECT_EQ(count("_kickoffVariant"), 0);
    clock.advance(1ms);
    EXPECT_EQ(count("_kickoffVariant"), 1);
    EXPECT_FALSE(s.variantDebounce);
    clock.advance(10s);
    EXPECT_EQ(count("_kickoffVariant"), 1);

    // On and off again inside the wait starts nothing.
    s.setAiUpsample(true);
    // Turning fill off also turns upsample off, which brings both back to how they were when the
    // wait began, so the pending wait is cancelled.
    s.setAiAspectFill(false);
    EXPECT_FALSE(s.variantDebounce);
    clock.advance(10s);
    EXPECT_EQ(count("_kickoffVariant"), 1);
    // One redraw for each of the five accepted changes, and no wallpaper apply because wallpaper
    // mode is off.
    EXPECT_EQ(count("_showCurrentPreview"), 5);
    EXPECT_TRUE(log->filter("_applyWallpaperForCurrent").isEmpty());
}

TEST_F(AiJobsTest, SwitchesAreCoupledAndSaved) {
    auto& s = started();
    const auto saved = [this] {
        const Json root = parseJson(stateFileBytes());
        return QStringLiteral("fill %1 upsample %2")
            .arg(root.value("ai_aspect_fill", false) ? 1 : 0)
            .arg(root.value("ai_upsample", false) ? 1 : 0);
    };
    // Upsample on forces fill on, upsample off leaves fill alone, and fill off forces upsample
    // off. Each change is written to the state file.
    s.setAiUpsample(true);
    EXPECT_TRUE(s.aiAspectFill);
    EXPECT_EQ(str(saved()), "fill 1 upsample 1");
    s.setAiUpsample(false);
    EXPECT_TRUE(s.aiAspectFill);
    EXPECT_EQ(str(saved()), "fill 1 upsample 0");
    s.setAiUpsample(true);
    s.setAiAspectFill(false);
    EXPECT_FALSE(s.aiUpsample);
    EXPECT_EQ(str(saved()), "fill 0 upsample 0");
    // An unchanged value does nothing, not even a redraw.
    log->clear();
    s.setAiAspectFill(false);
    s.setAiUpsample(false);
    EXPECT_TRUE(log->isEmpty());
}

TEST_F(AiJobsTest, SwitchInWallpaperModeReArmsAndReapplies) {
    auto& s = started(R"({"wallpaper_active": true})");
    clock.advance(100s);
    // In wallpaper mode a switch change reapplies the wallpaper at once and sets the next refresh
    // 120 s after the change, even 30 s later.
    s.setAiAspectFill(true);
    EXPECT_EQ(count("_applyWallpaperForCurrent"), 1);
    ASSERT_TRUE(s.nextRefreshAt);
    EXPECT_EQ(clock.now().msecsTo(*s.nextRefreshAt), 120000);
    clock.advance(30s);
    s.setAiUpsample(true);
    EXPECT_EQ(count("_applyWallpaperForCurrent"), 2);
    EXPECT_EQ(clock.now().msecsTo(*s.nextRefreshAt), 120000);
}

TEST_F(AiJobsTest, GettersFollowTheCurrentKey) {
    auto& s = started(R"({"ai_aspect_fill": true, "ai_upsample": true})");
    s.aiDurations.insertOrAssign(AiVariant::fill, 100s);
    s.aiJobs.insertOrAssign("0:AiVariant.fill:0", {});
    s.aiStartedAt.insertOrAssign("0:AiVariant.fill:0", clock.now());
    s.aiQueuePositions.insertOrAssign("0:AiVariant.fill:0", 3);
    s.aiErrors.insertOrAssign("0:AiVariant.upsample:0", "Bad state: x");
    clock.advance(50s);
    EXPECT_TRUE(s.aiWorking());
    EXPECT_TRUE(s.upsampleWorking());
    EXPECT_TRUE(s.aspectFillWorking());
    // Progress is elapsed time over the measured duration: 50 s of 100 s gives 0.5. After 110 s it
    // is held at 0.95 rather than passing 1.
    EXPECT_EQ(s.aiProgress(), 0.5);
    EXPECT_EQ(s.aiQueuePosition(), 3);
    EXPECT_EQ(str(s.upsampleError().value_or("none")), "Bad state: x");
    EXPECT_FALSE(s.aspectFillError());
    clock.advance(60s);
    EXPECT_EQ(s.aiProgress(), 0.95);
    // 100 s measured for fill plus 1500 s counted for upsample, which has no measured duration
    // here.
    EXPECT_EQ(s.combinedAiDuration(), 100s + 1500s);

    // Camera 1 has no jobs, errors or positions, so every getter comes back empty.
    s.selectedIndex = 1;
    EXPECT_FALSE(s.aiWorking());
    EXPECT_FALSE(s.aiProgress());
    EXPECT_FALSE(s.aiQueuePosition());
    EXPECT_FALSE(s.upsampleError());
    s.selectedIndex = 0;
    // With upsample off, its error and working state are hidden even though the entries remain.
    s.aiUpsample = false;
    EXPECT_FALSE(s.upsampleError());
    EXPECT_FALSE(s.upsampleWorking());
    // Without a measured duration there is no progress to show.
    s.aiDurations.clear();
    EXPECT_FALSE(s.aiProgress());
    s.aiJobs.clear();
}

TEST_F(AiJobsTest, DurationsAreMeasuredFromOneMillisecondAndKept) {
    auto& s = started(R"({"ai_aspect_fill": true})");
    dir.write("local/vistaloom/cam0.jpg", "picture");
    auto instant = std::make_shared<ScriptedAiClient>(clock, 0ms);
    // A job taking 0 ms on the fake clock is not recorded, since only durations of at least 1 ms
    // count, and nothing is saved.
    s.comfyUi = instant;
    s._startNode(s.webcams.at(0), AiVariant::fill);
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(str(s.status), "AI fill ready: Cam 0");
    EXPECT_TRUE(s.aiDurations.empty());
    EXPECT_FALSE(parseJson(stateFileBytes()).contains("ai_durations_ms"));

    s.comfyUi = std::make_shared<ScriptedAiClient>(clock, 200s);
    s._startNode(s.webcams.at(0), AiVariant::fill);
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(s.aiDurations.find(AiVariant::fill)->count(), 200000);
    s.comfyUi = instant;
    // A later 0 ms run leaves the measured 200 s in place.
    s._startNode(s.webcams.at(0), AiVariant::fill);
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(s.aiDurations.find(AiVariant::fill)->count(), 200000);
    EXPECT_EQ(count("event ai_fill"), 3);
    EXPECT_TRUE(s.aiJobs.empty());
    EXPECT_TRUE(s.aiStartedAt.empty());
    EXPECT_EQ(instant->inputs, QStringList({dir.file("cam0.jpg"), dir.file("cam0.jpg")}));

    // A new run reads them back, and the state file's total follows from them.
    state.reset();
    auto& again = makeState();
    wait(again.init());
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(again.aiDurations.find(AiVariant::fill)->count(), 200000);
    EXPECT_EQ(again.combinedAiDuration(), 200s);
    EXPECT_EQ(parseJson(stateFileBytes()).value("ai_duration_ms", 0), 200000);
}

} // namespace
} // namespace vl::test
