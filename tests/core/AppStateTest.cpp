/*
 * Tests AppState through AppStateFixture, which supplies a test clock, a temporary directory and
 * recording collaborators that append each call to `log` as a line such as "pageview" or "picture
 * <uri>". Most tests build the state, await init(), then wait for spawned background tasks (the
 * cache warming) before reading the log, the state fields or the state file. The covered areas are
 * the start-up order, how settings and saved state are read and rewritten, how warming walks the
 * catalogue, how the monitor list is sanitised, how crop centres are looked up, and how dispose()
 * stops every timer and any later call from arming new timers, jobs or checks.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AppStateFixture.h"
#include "PictureFixtures.h"
#include "support/ScriptedHttpServer.h"
#include "support/Spawn.h"

#include <qcoro/qcorotimer.h>

namespace vl::test {
namespace {

using namespace std::chrono_literals;

class AppStateTest : public AppStateFixture {};

TEST_F(AppStateTest, StartsWithItsInitialValues) {
    auto& s = makeState();
    EXPECT_EQ(str(s.status), "Loading webcams…");
    EXPECT_FALSE(s.selected());
    EXPECT_EQ(s.cropCenter(0), QPointF(0.5, 0.5));
    EXPECT_EQ(s.settings, AppSettings());
    EXPECT_EQ(s.mapsApiKey, AppSettings::defaultMapsApiKey());
    EXPECT_TRUE(s.webcams.isEmpty());
    EXPECT_TRUE(s.monitors.isEmpty());
    EXPECT_FALSE(s.comfyUi);
    EXPECT_FALSE(s.updateService);
    // Construction arms nothing on the clock; every timer comes from init or later calls.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(AppStateTest, InitRunsItsStepsInOrder) {
    catalogue(12);
    // The settings file is written before the state exists so init reads it: the 5 minute poll
    // timeout shows up as 300000 ms (5 × 60 × 1000), and the update base URL "…/updates///"
    // reaches the checker as "…/updates".
    dir.write("local/vistaloom/settings.toml",
              "[comfyui]\nserver_url = \"http://127.0.0.1:7000/\"\npoll_timeout_minutes = 5\n"
              "[maps]\napi_key = \"key-1\"\n"
              "[updates]\nbase_url = \"http://127.0.0.1:9/updates///\"\nenabled = true\n");
    // One 1920×1080 monitor; with the second argument set, runAtStartup ends true, where the plain
    // makeState() of the next test leaves it false.
    auto& s = makeState({{1920, 1080}}, true);
    wait(s.init());
    // The first eleven log lines fix the order; the selected entry 0 logs no "picture" line, so
    // the first fetch seen is warming's fetch of entry 1.
    EXPECT_EQ(strs(log->mid(0, 11)), strs(QStringList{
                                         "pageview",
                                         // The address as the settings hold it; nothing normalised here.
                                         "ai client http://127.0.0.1:7000/ 300000ms",
                                         "isEnabled",
                                         "ensureUpdated",
                                         "update checker http://127.0.0.1:9/updates",
                                         "checkForUpdates",
                                         "_startUpdateTimer",
                                         "_showCurrentPreview",
                                         "notify: 12 webcams loaded",
                                         "refreshPreview",
                                         "picture " + uriOf(1),
                                     }));
    EXPECT_EQ(str(s.status), "12 webcams loaded");
    EXPECT_EQ(s.mapsApiKey, "key-1");
    EXPECT_TRUE(s.runAtStartup);
    EXPECT_TRUE(s.comfyUi);
    EXPECT_TRUE(s.updateService);
    EXPECT_EQ(s.monitors, (QList<QSizeF>{{1920, 1080}}));
    EXPECT_EQ(s.selected()->uri, uriOf(0));
    // The warming goes through every entry but the selected one, without forcing.
    waitForSpawned();
    // Twelve entries minus the selected one gives eleven fetches, in catalogue order.
    QStringList warmed = log->filter("picture ");
    EXPECT_EQ(warmed.size(), 11);
    EXPECT_EQ(str(warmed.front()), str("picture " + uriOf(1)));
    EXPECT_EQ(str(warmed.back()), str("picture " + uriOf(11)));
}

TEST_F(AppStateTest, FirstStartCreatesSettingsAndLeavesUpdatesAloneWhenOff) {
    catalogue(1);
    dir.write("local/vistaloom/settings.toml", "[updates]\nenabled = false\n");
    auto& s = makeState();
    wait(s.init());
    waitForSpawned();
    // The checker is still built once with updates off; only the check itself and its daily timer
    // are left out.
    EXPECT_EQ(log->filter("update checker").size(), 1);
    EXPECT_TRUE(log->filter("checkForUpdates").isEmpty());
    EXPECT_TRUE(log->filter("_startUpdateTimer").isEmpty());
    EXPECT_TRUE(log->filter("ensureUpdated").isEmpty());
    EXPECT_FALSE(s.runAtStartup);
}

TEST_F(AppStateTest, UsageEventGoesOutBeforeTheSettingsAreRead) {
    catalogue(1);
    auto& s = makeState();
    wait(s.init());
    EXPECT_EQ(str(log->front()), "pageview");
    // The usage fake records whether the settings file existed when the page view went out, so
    // false proves the view came before the read that creates it.
    EXPECT_FALSE(usage->settingsFileAtPageview);
    // Reading the settings on a first start writes the default file.
    EXPECT_TRUE(QFile::exists(AppPaths::settingsFile()));
}

TEST_F(AppStateTest, EmptyCatalogueEndsStartUpWithoutReadingOrFetching) {
    catalogue(0);
    // Had this been read, it would turn wallpaper mode on for monitor 1; the checks below show it
    // never took effect.
    const QByteArray saved = R"({"selected_uri":"x","wallpaper_active":true,"monitor_index":1})";
    stateFile(saved);
    auto& s = makeState();
    wait(s.init());
    waitForSpawned();
    EXPECT_EQ(str(s.status), "No webcams found in webcams.json");
    EXPECT_EQ(log->filter("notify").size(), 1);
    EXPECT_TRUE(log->filter("picture").isEmpty());
    EXPECT_TRUE(log->filter("Preview").isEmpty());
    EXPECT_TRUE(log->filter("_applyWallpaperForCurrent").isEmpty());
    EXPECT_FALSE(s.wallpaperActive);
    EXPECT_EQ(s.monitorIndex, 0);
    EXPECT_FALSE(s.refreshTimer);
    EXPECT_FALSE(s.selected());
    // The file was never read, so the saved state must outlive this run.
    s._saveState();
    EXPECT_EQ(stateFileBytes(), saved);
}

TEST_F(AppStateTest, RestartResumesWallpaperModeOnTheSavedSelection) {
    catalogue(4);
    // The URI is padded with spaces inside its string and the JSON is loosely spaced, yet it still
    // matches entry 2, and the rewrite below drops both the padding and the spacing.
    stateFile(R"({ "selected_uri": " )" + uriOf(2).toUtf8() +
              R"( ", "wallpaper_active": true, "ai_aspect_fill": true, "monitor_index": 1 })");
    auto& s = makeState();
    const QDateTime started = clock.now();
    wait(s.init());
    EXPECT_EQ(s.selectedIndex, 2);
    EXPECT_EQ(s.monitorIndex, 1);
    EXPECT_TRUE(s.wallpaperActive);
    ASSERT_TRUE(s.nextRefreshAt);
    // The refresh is due 120 s after the clock's time at start-up, and the test clock does not
    // move during init.
    EXPECT_EQ(*s.nextRefreshAt, started.addSecs(120));
    ASSERT_TRUE(s.refreshTimer);
    EXPECT_TRUE(s.refreshTimer->isActive());
    // Rewritten at once, in the writer's own form.
    EXPECT_EQ(stateFileBytes(), R"({"selected_uri":")" + uriOf(2).toUtf8() +
                                    R"(","ai_duration_ms":180000,"wallpaper_active":true,)"
                                    R"("ai_upsample":false,"ai_aspect_fill":true,"monitor_index":1})");
    // The tail starts after the first "4 webcams loaded" notify, so the two notifies it opens with
    // are later ones.
    const QStringList tail = log->mid(log->indexOf("notify: 4 webcams loaded") + 1);
    // Arming the refresh and switching the mode on each notify, then the apply starts.
    EXPECT_EQ(strs(tail.mid(0, 6)), strs(QStringList{"notify: 4 webcams loaded", "notify: 4 webcams loaded",
                                                     "_applyWallpaperForCurrent", "_kickoffVariant",
                                                     "refreshPreview", "picture " + uriOf(0)}));
}

TEST_F(AppStateTest, WarmingSkipsTheSelectionAndGoesOnPastFailures) {
    catalogue(5);
    stateFile(R"({"selected_uri":")" + uriOf(1).toUtf8() + R"("})");
    auto& s = makeState();
    // Fetching entry 2 fails, but its request is still logged.
    pictures->failing = {uriOf(2)};
    // The user picks entry 4 while entry 3 is being fetched; entry 1 was passed already.
    pictures->onRequest = [&s](const Webcam& w) {
        if (w.uri == uriOf(3)) {
            s.selectedIndex = 4;
        }
    };
    wait(s.init());
    ASSERT_TRUE(waitForSpawned());
    // The selection is read again at each entry: entry 1 is skipped as the saved selection, and
    // entry 4 is skipped because it became selected while entry 3 was being fetched, so the list
    // is 0, 2 and 3.
    EXPECT_EQ(strs(log->filter("picture ")),
              strs({"picture " + uriOf(0), "picture " + uriOf(2), "picture " + uriOf(3)}));
}

TEST_F(AppStateTest, WarmingFetchesFromTheNetworkPastAFailingEntry) {
    ScriptedHttpServer server;
    const QByteArray picture = encodedPicture(8, 6, "png");
    server.setFallback([&picture](const RecordedRequest& r) {
        return r.path() == "/cam1.jpg" ? ScriptedResponse{500} : ScriptedResponse::ok(picture);
    });
    // Builds a four-entry catalogue whose URIs point at the local server's /cam0.jpg to /cam3.jpg.
    QByteArray text = "[";
    for (int i = 0; i < 4; ++i) {
        text += (i ? "," : "") + QStringLiteral(R"({"location":"Cam %1","uri":"%2"})")
                                     .arg(i)
                                     .arg(server.url(QStringLiteral("/cam%1.jpg").arg(i)).toString())
                                     .toUtf8();
    }
    dir.write("packaged/assets/webcams.json", text + "]");
    stateFile(R"({"selected_uri":")" + server.url("/cam2.jpg").toString().toUtf8() + R"("})");
    AppState s(clock); // the downloading picture cache
    wait(s.init());
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(server.count("/cam0.jpg"), 1);
    // The 500 answer is asked for once and not retried.
    EXPECT_EQ(server.count("/cam1.jpg"), 1);
    // Fetched once, by the preview; the warming leaves the selection to it.
    EXPECT_EQ(server.count("/cam2.jpg"), 1);
    EXPECT_EQ(server.count("/cam3.jpg"), 1);
    // The cache kept the served bytes unchanged in the directory under the URL's file name.
    QFile warmed(dir.file("cam3.jpg"));
    ASSERT_TRUE(warmed.open(QIODevice::ReadOnly));
    EXPECT_EQ(warmed.readAll(), picture);
}

TEST_F(AppStateTest, MonitorListKeepsPositiveSizesOrFallsBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct ThrowingMonitors final : MonitorSource {
        QList<QSizeF> displays() override { throw std::runtime_error("no screens"); }
    };
    // Each row pairs a monitor source with the list _loadMonitors must produce; 1600×900 is the
    // fallback whenever no usable size remains.
    const struct {
        const char* name;
        std::shared_ptr<MonitorSource> source;
        QList<QSizeF> expected;
    } rows[] = {
        {"all kept in order",
         std::make_shared<FixedMonitors>(QList<QSizeF>{{2560, 1440}, {1920, 1080}}),
         {{2560, 1440}, {1920, 1080}}},
        {"zero, negative and NaN sides dropped",
         std::make_shared<FixedMonitors>(
             QList<QSizeF>{{0, 1080}, {1280, 1024}, {1920, -1}, {nan, 900}, {800, nan}}),
         {{1280, 1024}}},
        {"nothing usable", std::make_shared<FixedMonitors>(QList<QSizeF>{{0, 0}}), {{1600, 900}}},
        {"no displays", std::make_shared<FixedMonitors>(QList<QSizeF>{}), {{1600, 900}}},
        {"enumeration fails", std::make_shared<ThrowingMonitors>(), {{1600, 900}}},
    };
    // Each row gets a fresh state whose only supplied collaborator is the monitor source.
    for (const auto& row : rows) {
        AppCollaborators c;
        c.monitors = row.source;
        AppState s(clock, std::move(c));
        // A size is kept only if both sides are positive numbers: {0, 1080}, {1920, -1} and {nan,
        // 900} are dropped, and so is a source that throws.
        EXPECT_EQ(wait(s._loadMonitors()), row.expected) << row.name;
    }
}

TEST_F(AppStateTest, CropCenterIsPerLocationAndMonitor) {
    catalogue(2);
    auto& s = makeState();
    wait(s.init());
    // Crop centres are keyed by location URI and then by the monitor index as a string.
    s.cropCenters[uriOf(0)]["1"] = QPointF(0.2, 0.7);
    s.cropCenters[uriOf(1)]["0"] = QPointF(0.9, 0.1);
    // The selection is still entry 0 after init, so monitor 1 reads the point stored for uriOf(0)
    // under "1"; monitors with no entry fall back to the centre.
    EXPECT_EQ(s.cropCenter(1), QPointF(0.2, 0.7));
    EXPECT_EQ(s.cropCenter(0), QPointF(0.5, 0.5));
    EXPECT_EQ(s.cropCenter(2), QPointF(0.5, 0.5));
    s.selectedIndex = 1;
    // The lookup follows selectedIndex, so changing it switches to the other location's map.
    EXPECT_EQ(s.cropCenter(0), QPointF(0.9, 0.1));
    EXPECT_EQ(s.cropCenter(1), QPointF(0.5, 0.5));
}

TEST_F(AppStateTest, DisposeCancelsEveryTimerAndDropsListeners) {
    catalogue(2);
    stateFile(R"({"wallpaper_active":true})");
    auto& s = makeState();
    wait(s.init());
    int fired = 0;
    // These timers are put straight into the state's fields, so dispose must cancel whatever those
    // fields hold, not only timers it armed itself.
    s.aiProgressTimer = clock.periodic(1s, [&] { ++fired; });
    s.variantDebounce = clock.singleShot(5s, [&] { ++fired; });
    s.updateTimer = clock.periodic(24h, [&] { ++fired; });
    // The saved wallpaper_active made init arm the refresh and countdown timers.
    ASSERT_TRUE(s.refreshTimer && s.countdownTimer);
    int notified = 0;
    QObject::connect(&s, &AppState::changed, [&] { ++notified; });

    s.dispose();
    // A refresh step or AI job still finishing re-arms the refresh as it ends; nothing comes back.
    s._scheduleNextRefresh();
    // 48 h is enough time to fire each timer above, the 24 h periodic one twice, had any survived.
    clock.advance(48h);
    waitForSpawned();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_FALSE(s.refreshTimer || s.countdownTimer || s.aiProgressTimer || s.variantDebounce ||
                 s.updateTimer);
}

// Counts the update checks that reach the site.
class CountingUpdateChecker final : public UpdateChecker {
public:
    // The counter is shared with the factory, so the test sees checks from every checker the state
    // creates.
    explicit CountingUpdateChecker(std::shared_ptr<int> checks)
        : _checks(std::move(checks)) {}
    QCoro::Task<UpdateCheck> check() override {
        ++*_checks;
        co_return UpdateCheck{};
    }
    QCoro::Task<QString> download(QString) override { co_return QString(); }
    QCoro::Task<void> apply(QString) override { co_return; }

private:
    std::shared_ptr<int> _checks;
};

class CountingUpdateCheckers final : public UpdateCheckerFactory {
public:
    // Every checker made shares one counter; the URL argument is ignored.
    std::unique_ptr<UpdateChecker> create(QString) override {
        return std::make_unique<CountingUpdateChecker>(checks);
    }
    std::shared_ptr<int> checks = std::make_shared<int>(0);
};

// Answers only once the test lets it, so start-up is still running when the test disposes.
class HeldRunAtLogin final : public RunAtLogin {
public:
    // Marks that start-up reached this step, then waits in 5 ms sleeps until the test releases it,
    // and answers false.
    QCoro::Task<bool> isEnabled() override {
        asked = true;
        while (!released) {
            co_await QCoro::sleepFor(5ms);
        }
        co_return false;
    }
    QCoro::Task<void> ensureUpdated() override { co_return; }
    QCoro::Task<bool> setEnabled(bool) override { co_return false; }
    bool asked = false;
    bool released = false;
};

// Whatever was still running or is called after dispose arms no timer and starts no job or check.
TEST_F(AppStateTest, NothingStartsAfterDispose) {
    catalogue(2);
    const struct {
        const char* name;
        bool disposeDuringInit;
        std::function<void(AppState&)> after;
    } rows[] = {
        {"start-up still running arms the daily update check", true, [](AppState&) {}},
        {"an AI switch after dispose", false, [](AppState& s) { s.setAiAspectFill(true); }},
        {"an update switch after dispose", false,
         [](AppState& s) {
             // Turned off first so that the call below is a real off-to-on switch.
             s.settings.updatesEnabled = false;
             spawn(s.setUpdatesEnabled(true));
         }},
        {"a check asked for after dispose", false, [](AppState& s) { spawn(s.checkForUpdates()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppCollaborators c;
        // Fresh collaborators each row, so a held login or an old counter never carries over.
        auto login = std::make_shared<HeldRunAtLogin>();
        auto checkers = std::make_shared<CountingUpdateCheckers>();
        c.runAtLogin = login;
        c.updateCheckers = checkers;
        c.imageCache = std::make_unique<RecordingPictureCache>(log);
        AppState s(clock, std::move(c));
        if (row.disposeDuringInit) {
            spawn(s.init());
            // Start-up is held inside isEnabled, so dispose lands in the middle of init and the
            // rest of init runs after it.
            ASSERT_TRUE(runUntil([&] { return login->asked; }));
            s.dispose();
            login->released = true;
        } else {
            login->released = true;
            wait(s.init());
            ASSERT_TRUE(waitForSpawned());
            s.dispose();
        }
        ASSERT_TRUE(waitForSpawned());
        // Init may already have run a check, so only checks made after this point count.
        const int checksBefore = *checkers->checks;
        row.after(s);
        ASSERT_TRUE(waitForSpawned());
        EXPECT_EQ(clock.activeTimers(), 0);
        // 25 h is past one daily update period, so a surviving update timer would have fired by
        // now.
        clock.advance(25h);
        ASSERT_TRUE(waitForSpawned());
        EXPECT_EQ(*checkers->checks, checksBefore);
        EXPECT_TRUE(s.aiJobs.empty());
        EXPECT_EQ(clock.activeTimers(), 0);
    }
}

} // namespace
} // namespace vl::test
