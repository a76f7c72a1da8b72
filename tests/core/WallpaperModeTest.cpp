/*
 * Tests wallpaper mode against the fixture's clock, desktop, served catalogue and notifications.
 * It covers the countdown text and remaining-time helpers, one full on, refresh, fail, restart and
 * off cycle, and when a picture is cut to the monitor's shape or handed over unchanged. It also
 * checks switching on with no locations or with a refused first apply, and how the AI switches and
 * the job table steer a refresh. Time is moved with clock.advance, so each timer firing follows
 * from the amounts advanced. Table rows and steps clear the recorded notes or files first, so each
 * check sees only what its own row caused.
 */
#include <functional>

#include <gtest/gtest.h>

#include "WallpaperFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

class WallpaperModeTest : public WallpaperFixture {};

// Lets EXPECT_EQ compare against string literals and print readable values; an empty optional
// stays empty, so it never matches a literal.
std::optional<std::string> opt(const std::optional<QString>& text) {
    return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}

TEST(CountdownTest, FormatsWholeSecondsAndMinutes) {
    // The text truncates to whole seconds (999ms gives "0s", 119500ms gives "1m 59s") and never
    // rolls minutes into hours (3725s gives "62m 5s").
    const struct {
        Duration left;
        const char* text;
    } rows[] = {
        {0ms, "0s"},          {999ms, "0s"},   {59900ms, "59s"},  {60s, "1m 0s"},
        {119500ms, "1m 59s"}, {125s, "2m 5s"}, {3725s, "62m 5s"},
    };
    for (const auto& row : rows) {
        // The millisecond count names the failing row.
        EXPECT_EQ(str(formatCountdown(row.left)), row.text) << row.left.count() << " ms";
    }
}

TEST(CountdownTest, RemainingTimeIsNeverNegative) {
    // A fixed instant keeps the expectations independent of the real date.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    EXPECT_EQ(remainingUntil(now.addMSecs(1500), now), 1500ms);
    EXPECT_EQ(remainingUntil(now, now), 0ms);
    // A deadline five seconds in the past clamps to zero rather than going negative.
    EXPECT_EQ(remainingUntil(now.addSecs(-5), now), 0ms);
}

// One run of wallpaper mode from switching on to switching off, step by step.
TEST_F(WallpaperModeTest, RefreshCycle) {
    // Cam 0 serves a 4:3 picture so the crop can be checked; the second location only makes the
    // catalogue hold more than one entry.
    serverCatalogue(2);
    serve(0, encodedPicture(400, 300, "jpg"));
    serve(1, encodedPicture(64, 48, "jpg"));
    started();
    // Taken right after startup, so every deadline below is checked as a whole multiple of the 120
    // s period from t0.
    const QDateTime t0 = clock.now();
    // The download error text that the failing step expects inside the status.
    const QString failedDownload = "Bad state: Failed to download " + camUri(0);

    // Steps run in order on shared state, so each one relies on the ones before it: the t0+240 and
    // t0+360 deadlines assume the earlier refreshes fired on time.
    const struct Step {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    } steps[] = {
        {"switching on applies the first picture, busy meanwhile", [&] { wait(live->toggleWallpaper()); },
         [&] {
             ASSERT_EQ(desktop.contents.size(), 1);
             // 4:3 cut to the monitor's 16:9.
             EXPECT_EQ(pictureSize(desktop.contents[0]), QSize(400, 225));
             EXPECT_EQ(fetches(0), 2); // the preview's, then a forced one
             EXPECT_EQ(str(live->status), "Wallpaper active: Cam 0");
             // Switching on notifies at least twice: first marked busy, last not.
             ASSERT_GE(notes.size(), 2u);
             EXPECT_TRUE(notes.front().busy);
             EXPECT_FALSE(notes.back().busy);
             EXPECT_FALSE(live->busy);
             EXPECT_TRUE(live->wallpaperActive);
             EXPECT_TRUE(stateFileBytes().contains(R"("wallpaper_active":true)"));
             EXPECT_EQ(live->nextRefreshAt, t0.addSecs(120));
             EXPECT_EQ(opt(live->nextRefreshLabel()), "2m 0s");
         }},
        {"the first redraw", [&] { clock.advance(1ms); },
         [&] { EXPECT_EQ(opt(live->nextRefreshLabel()), "1m 59s"); }},
        {"the countdown notifies once a second", [&] { clock.advance(3s); },
         [&] {
             // Ticks fall on whole seconds from t0, so t0+1s, t0+2s and t0+3s leave 119, 118 and
             // 117 s.
             EXPECT_EQ(labels(), (std::vector<std::optional<QString>>{"1m 59s", "1m 58s", "1m 57s"}));
         }},
        {"half-way", [&] { clock.advance(57s); }, [&] { EXPECT_EQ(opt(live->nextRefreshLabel()), "59s"); }},
        {"two minutes on: a fresh download on the other copy",
         [&] {
             // 1ms + 3s + 57s + (60s - 1ms) puts the clock exactly at t0+120s, the first deadline.
             clock.advance(60s - 1ms);
             // The refresh runs as a spawned task, so the checks wait for it to finish.
             ASSERT_TRUE(waitForSpawned());
         },
         [&] {
             ASSERT_EQ(desktop.paths.size(), 2);
             // The new picture goes to the other of the two alternating copy names.
             EXPECT_NE(desktop.paths[1], desktop.paths[0]);
             EXPECT_EQ(fetches(0), 3);
             EXPECT_EQ(str(live->status), "Wallpaper active: Cam 0");
             // Re-armed from the moment the refresh fired: t0+120 plus 120 s.
             EXPECT_EQ(live->nextRefreshAt, t0.addSecs(240));
             EXPECT_EQ(opt(live->nextRefreshLabel()), "2m 0s");
         }},
        {"a failing download shows the error and re-arms",
         [&] {
             // Downloads of Cam 0 fail from here on, until the restart step serves it again.
             fail(0);
             clock.advance(120s);
             ASSERT_TRUE(waitForSpawned());
         },
         [&] {
             EXPECT_EQ(fetches(0), 4);
             // A failed download leaves the desktop untouched.
             EXPECT_EQ(desktop.paths.size(), 2);
             EXPECT_EQ(str(live->status), str("Wallpaper refresh failed: " + failedDownload));
             // The failure still re-arms one period on, at t0+360.
             EXPECT_EQ(live->nextRefreshAt, t0.addSecs(360));
             EXPECT_TRUE(live->refreshTimer && live->refreshTimer->isActive());
         }},
        {"a restart resumes the mode",
         [&] {
             // Serves Cam 0 again so the resumed mode can download.
             serve(0, encodedPicture(400, 300, "jpg"));
             live->dispose();
             // The new state reads the persisted wallpaper_active flag and applies a fresh picture
             // on startup.
             started();
         },
         [&] {
             ASSERT_EQ(desktop.paths.size(), 3);
             EXPECT_NE(desktop.paths[2], desktop.paths[1]);
             EXPECT_TRUE(live->wallpaperActive);
             // The deadline counts from the restart, not from t0.
             EXPECT_EQ(live->nextRefreshAt, clock.now().addSecs(120));
             EXPECT_EQ(opt(live->nextRefreshLabel()), "2m 0s");
         }},
        {"switching off cancels both timers", [&] { wait(live->toggleWallpaper()); },
         [&] {
             EXPECT_EQ(str(live->status), "Wallpaper mode stopped");
             EXPECT_FALSE(live->wallpaperActive);
             EXPECT_FALSE(live->nextRefreshLabel());
             EXPECT_FALSE(live->nextRefreshAt);
             EXPECT_FALSE(live->refreshTimer);
             EXPECT_FALSE(live->countdownTimer);
             // No timer of any kind is left on the clock, not just the two named ones.
             EXPECT_EQ(clock.activeTimers(), 0);
             EXPECT_TRUE(stateFileBytes().contains(R"("wallpaper_active":false)"));
         }},
        {"and nothing happens afterwards",
         [&] {
             // Ten minutes covers several former periods; nothing may fire.
             clock.advance(10min);
             ASSERT_TRUE(waitForSpawned());
         },
         [&] {
             EXPECT_EQ(desktop.paths.size(), 3);
             EXPECT_TRUE(notes.empty());
         }},
    };
    for (const Step& step : steps) {
        // Failures inside act or check carry the step's name.
        SCOPED_TRACE(step.name);
        // Cleared before act, so each check sees only the notes of its own step.
        notes.clear();
        step.act();
        step.check();
    }
}

TEST_F(WallpaperModeTest, PictureIsUsedUncroppedWhenNoCropIsNeededOrPossible) {
    serverCatalogue(1);
    serve(0, encodedPicture(8, 8, "jpg"));
    auto& s = started();
    const struct {
        const char* name;
        QByteArray picture;
        std::optional<QSize> cropped; // none: handed over byte for byte
    } rows[] = {
        {"another shape is cut", encodedPicture(400, 300, "jpg"), QSize(400, 225)},
        {"the monitor's shape already", encodedPicture(320, 180, "png"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed first, so the existence check below shows whether this row wrote the cropped
        // file.
        QFile::remove(dir.file("vistaloom-cropped.jpg"));
        serve(0, row.picture);
        wait(s._applyWallpaperForCurrent());
        ASSERT_FALSE(desktop.contents.isEmpty());
        if (row.cropped) {
            EXPECT_EQ(pictureSize(desktop.contents.back()), *row.cropped);
            EXPECT_TRUE(QFile::exists(dir.file("vistaloom-cropped.jpg")));
        } else {
            // Already 16:9 (320x180), so the desktop gets exactly the served bytes.
            EXPECT_EQ(desktop.contents.back(), row.picture);
            EXPECT_FALSE(QFile::exists(dir.file("vistaloom-cropped.jpg")));
        }
        EXPECT_EQ(str(s.status), "Wallpaper active: Cam 0");
    }
    // A download that is no picture never gets this far; an AI result that is none does.
    SCOPED_TRACE("a size that cannot be read");
    const QByteArray junk = "no picture in here";
    // Puts non-picture bytes where the fill result for Cam 0 on monitor 0 is read, and the switch
    // below makes apply use that file.
    dir.write("local/vistaloom/ai/cam0.jpg-fill-m0.jpg", junk);
    s.aiAspectFill = true;
    wait(s._applyWallpaperForCurrent());
    // A size that cannot be read is handed over unchanged, and the mode still counts as active.
    EXPECT_EQ(desktop.contents.back(), junk);
    EXPECT_EQ(str(s.status), "Wallpaper active: Cam 0");
}

TEST_F(WallpaperModeTest, SwitchingOnWithoutLocationsDoesNothing) {
    serverCatalogue(0);
    auto& s = started();
    // Drops startup notes, so the emptiness check shows that the toggle itself emitted none.
    notes.clear();
    wait(s.toggleWallpaper());
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(s.wallpaperActive);
    EXPECT_FALSE(s.refreshTimer);
    EXPECT_TRUE(desktop.paths.isEmpty());
}

TEST_F(WallpaperModeTest, FailedFirstApplyKeepsTheModeOff) {
    serverCatalogue(1);
    serve(0, encodedPicture(400, 300, "jpg"));
    auto& s = started();
    // The desktop refuses; the status is the "Could not set wallpaper: " prefix followed by the
    // printed StateError.
    desktop.failure = "SystemParametersInfoW failed to set wallpaper";
    wait(s.toggleWallpaper());
    EXPECT_EQ(str(s.status),
              "Could not set wallpaper: Bad state: SystemParametersInfoW failed to set wallpaper");
    EXPECT_FALSE(s.wallpaperActive);
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.refreshTimer);
    EXPECT_FALSE(s.nextRefreshLabel());
    // A refused first apply must not persist the mode as on.
    EXPECT_FALSE(stateFileBytes().contains(R"("wallpaper_active":true)"));
}

// With an AI switch on the wallpaper shows the AI result, and a refresh starts a job instead of
// downloading, unless a job of what the user looks at is running already.
TEST_F(WallpaperModeTest, RefreshWithAiSwitchesFollowsTheJobTable) {
    // Job keys read as location:variant:monitor. Kickoff tells whether switching on logged a
    // kickoff. The started list holds the "start " log lines after the tick. When a matching job
    // already runs, the refresh starts nothing and the expected label is "1m 0s" instead of "0s".
    const struct {
        const char* name;
        bool upsample;
        bool fill;
        QStringList results; // AI results present for monitor 0
        QStringList jobs;    // keys in the job table
        bool waitPending;    // the wait after a switch change
        const char* status;  // after switching on
        bool kickoff;
        QString preview; // file name, in the data folder
        const char* afterTick;
        QStringList started;
        const char* label; // right after the refresh step
    } rows[] = {
        {"no result yet: waits and starts the missing job",
         false,
         true,
         {},
         {},
         false,
         "Wallpaper active (waiting for AI...): Cam 0",
         true,
         "cam0.jpg",
         "Wallpaper active (waiting for AI...): Cam 0",
         {"start fill Cam 0"},
         "0s"},
        {"no result, the switch wait pending: no job yet",
         false,
         true,
         {},
         {},
         true,
         "Wallpaper active (waiting for AI...): Cam 0",
         false,
         "cam0.jpg",
         "Wallpaper active (waiting for AI...): Cam 0",
         {"start fill Cam 0"},
         "0s"},
        {"the fill job of this location and monitor runs",
         false,
         true,
         {},
         {"0:fill:0"},
         false,
         "Wallpaper active (waiting for AI...): Cam 0",
         true,
         "cam0.jpg",
         "Wallpaper active (waiting for AI...): Cam 0",
         {},
         "1m 0s"},
        {"the upsample job runs",
         true,
         true,
         {"fill"},
         {"0:upsample:0"},
         false,
         "Wallpaper active (waiting for AI...): Cam 0",
         true,
         "ai/cam0.jpg-fill-m0.jpg",
         "Wallpaper active (waiting for AI...): Cam 0",
         {},
         "1m 0s"},
        {"a job for another monitor does not count",
         false,
         true,
         {},
         {"0:fill:1", "1:fill:0"},
         false,
         "Wallpaper active (waiting for AI...): Cam 0",
         true,
         "cam0.jpg",
         "Wallpaper active (waiting for AI...): Cam 0",
         {"start fill Cam 0"},
         "0s"},
        {"the fill result becomes the wallpaper",
         false,
         true,
         {"fill"},
         {},
         false,
         "Wallpaper active: Cam 0",
         false,
         "ai/cam0.jpg-fill-m0.jpg",
         "Wallpaper active: Cam 0",
         {"start fill Cam 0"},
         "0s"},
    };
    serverCatalogue(2);
    serve(0, encodedPicture(64, 48, "jpg"));
    serve(1, encodedPicture(64, 48, "jpg"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without the state file each started() begins with the mode off, rather than resuming the
        // previous row.
        QFile::remove(dir.file("state.json"));
        // Only this row's AI results may exist.
        QDir(dir.file("ai")).removeRecursively();
        for (const QString& variant : row.results) {
            dir.write("local/vistaloom/ai/cam0.jpg-" + variant + "-m0.jpg", encodedPicture(400, 300, "jpg"));
        }
        auto& s = started();
        s.aiUpsample = row.upsample;
        s.aiAspectFill = row.fill;
        for (const QString& key : row.jobs) {
            // Each listed key is entered in the job table; the row's keys decide which running
            // jobs exist.
            s.aiJobs.insertOrAssign(key, AiJob{s.webcams.at(0), AiVariant::fill});
        }
        if (row.waitPending) {
            // A pending variantDebounce timer is the switch-change wait; with it, switching on
            // logs no kickoff but the tick still starts the job.
            s.variantDebounce = clock.singleShot(5s, [] {});
        }
        // The preview is shown before switching on: with upsample wanted but only a fill result
        // present, it is that fill result.
        s._showCurrentPreview();
        EXPECT_EQ(s.previewFile, dir.file(row.preview));
        const int setBefore = desktop.paths.size();
        const int fetchesBefore = fetches(0);
        log->clear();

        wait(s.toggleWallpaper());
        EXPECT_EQ(str(s.status), row.status);
        EXPECT_TRUE(s.wallpaperActive);
        EXPECT_EQ(log->contains("kickoff"), row.kickoff);
        // The wallpaper changes only when the result of the last wanted step exists: upsample if
        // that switch is on, else fill.
        const bool applied = row.results.contains(row.upsample ? "upsample" : "fill");
        EXPECT_EQ(desktop.paths.size(), setBefore + (applied ? 1 : 0));
        EXPECT_EQ(s.previewFile, dir.file(row.preview));

        // One full period reaches the refresh.
        clock.advance(120s);
        ASSERT_TRUE(waitForSpawned());
        EXPECT_EQ(str(s.status), row.afterTick);
        EXPECT_EQ(strs(log->filter("start ")), strs(row.started));
        EXPECT_EQ(opt(s.nextRefreshLabel()), row.label);
        // The AI jobs fetch their own pictures; the refresh step downloads nothing.
        EXPECT_EQ(fetches(0), fetchesBefore);
        // Switches off so the next row starts from a clean state.
        wait(s.toggleWallpaper());
    }
}

} // namespace
} // namespace vl::test
