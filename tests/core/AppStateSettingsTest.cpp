/*
 * Tests how AppState applies settings changes, update checks, update installation and the
 * run-at-startup switch. A Rig builds a SlowSavingState with scripted collaborators: one
 * UpdateScript shared by every checker decides check, download and apply outcomes, and a scripted
 * login answers registrations. Calls go to a shared log and each change notification to a notes
 * line, so rows can assert the stored settings, the file on disk, the calls made and the
 * notifications in order. SlowSavingState can hold each write on the fake clock, which lets the
 * last test queue changes behind a write in progress.
 */
#include <functional>
#include <memory>
#include <optional>

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/providers/AppState.h"
#include "core/utils/AppPaths.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Spawn.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

#include "AppStateFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// Turns nullptr into nullopt, so table rows can write "no value" as a null pointer.
std::optional<QString> opt(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// Gives the printed form of the std::exception the action throws, or an empty string if it
// succeeds, so two failures can be compared as text.
QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return printedForm(e);
    }
    return {};
}

// What the fake update site answers; the checker the state owns reads it afresh at every call.
struct UpdateScript {
    UpdateCheck result;
    std::optional<QString> checkFailure, downloadFailure, applyFailure;
    // A check time above zero makes check sleep on the fake clock, so the check stays in progress
    // until the test advances time.
    Duration checkTime{0};
};

// Each call is logged first, then throws StateError with the scripted message or succeeds;
// download returns a fixed path under /data/update/ that apply then receives.
class ScriptedChecker final : public UpdateChecker {
public:
    ScriptedChecker(std::shared_ptr<UpdateScript> script, Clock& clock, Log log)
        : _script(std::move(script))
        , _clock(clock)
        , _log(std::move(log)) {}
    QCoro::Task<UpdateCheck> check() override {
        _log->append("check");
        if (_script->checkTime > 0ms) {
            co_await _clock.sleep(_script->checkTime);
        }
        if (_script->checkFailure) {
            throw StateError(*_script->checkFailure);
        }
        // Returns a copy of the script's result as it stands when the check ends, after any sleep.
        co_return UpdateCheck(_script->result);
    }
    QCoro::Task<QString> download(QString fileName) override {
        _log->append("download " + fileName);
        if (_script->downloadFailure) {
            throw StateError(*_script->downloadFailure);
        }
        co_return "/data/update/" + fileName;
    }
    QCoro::Task<void> apply(QString file) override {
        _log->append("apply " + file);
        if (_script->applyFailure) {
            throw StateError(*_script->applyFailure);
        }
        co_return;
    }

private:
    std::shared_ptr<UpdateScript> _script;
    Clock& _clock;
    Log _log;
};

// Every checker it makes shares one script, clock and log, so changing the script after creation
// still takes effect.
class ScriptedCheckers final : public UpdateCheckerFactory {
public:
    ScriptedCheckers(std::shared_ptr<UpdateScript> script, Clock& clock, Log log)
        : _script(std::move(script))
        , _clock(clock)
        , _log(std::move(log)) {}
    std::unique_ptr<UpdateChecker> create(QString baseUrl) override {
        _log->append("update checker " + baseUrl);
        return std::make_unique<ScriptedChecker>(_script, _clock, _log);
    }

private:
    std::shared_ptr<UpdateScript> _script;
    Clock& _clock;
    Log _log;
};

// isEnabled always answers false and ensureUpdated does nothing; setEnabled is logged and answers
// with answer, letting a row refuse the registration.
class ScriptedRunAtLogin final : public RunAtLogin {
public:
    explicit ScriptedRunAtLogin(Log log)
        : _log(std::move(log)) {}
    QCoro::Task<bool> isEnabled() override { co_return false; }
    QCoro::Task<void> ensureUpdated() override { co_return; }
    QCoro::Task<bool> setEnabled(bool on) override {
        _log->append(QStringLiteral("setEnabled %1").arg(on));
        co_return bool(answer);
    }
    bool answer = true;

private:
    Log _log;
};

// The state with a settings file that can be slow: each write first waits on the clock.
class SlowSavingState : public AppState {
public:
    using AppState::AppState;
    Duration saveTime{0};
    QList<AppSettings> saving; // every value a write began with, in order

protected:
    // Records the value before any delay, so saving lists writes in the order they began, then
    // waits saveTime on the fake clock before the real write.
    QCoro::Task<void> _saveSettings(AppSettings value) override {
        saving.append(value);
        if (saveTime > 0ms) {
            co_await _clock.sleep(saveTime);
        }
        co_await AppState::_saveSettings(value);
    }
};

// One state in a data folder of its own, with scripted services around it.
struct Rig {
    TempDataDir dir;
    FakeClock clock;
    Log log = std::make_shared<QStringList>();
    std::shared_ptr<UpdateScript> updates = std::make_shared<UpdateScript>();
    std::shared_ptr<ScriptedRunAtLogin> login = std::make_shared<ScriptedRunAtLogin>(log);
    // Declared after log, updates and login, which collaborators() reads, so those already exist
    // when the state is built.
    SlowSavingState state{clock, collaborators()};
    // What each notification showed: the update line (and whether an install runs) and status.
    QStringList notes;

    // The connection is made after the state is built, so notifications during construction are
    // not recorded.
    Rig() {
        QObject::connect(&state, &AppState::changed, &state, [this] {
            notes.append(state.updateStatus.value_or("<none>") + (state.updateApplying ? " [applying]" : "") +
                         (state.updateChecking ? " [checking]" : "") + " | " + state.status);
        });
    }
    // Waits for spawned tasks before the clock and folder are destroyed.
    ~Rig() { waitForSpawned(); }

    AppCollaborators collaborators() {
        AppCollaborators c;
        c.runAtLogin = login;
        c.aiClients = std::make_shared<RecordingAiClients>(log);
        c.updateCheckers = std::make_shared<ScriptedCheckers>(updates, clock, log);
        return c;
    }
    // Installs a checker directly, for tests that need one without switching updates on.
    void giveChecker() { state.updateService = std::make_unique<ScriptedChecker>(updates, clock, log); }
    // Counts only exact "check" lines, not download or apply lines.
    int checks() const { return log->count("check"); }
    bool timerArmed() const { return state.updateTimer && state.updateTimer->isActive(); }
    bool settingsWritten() const { return QFile::exists(AppPaths::settingsFile()); }
    // Reads the file through AppSettings::load, which may append repair blocks to it.
    AppSettings onDisk() { return wait(AppSettings::load()); }
};

TEST(AppStateSettings, ServerUrlIsNormalisedBeforeItIsStored) {
    const struct {
        const char* name;
        const char* before;
        const char* text;
        const char* stored;
        bool written;
    } rows[] = {
        {"empty text gives the default", "http://127.0.0.1:7000", " \t", "http://127.0.0.1:8189", true},
        {"empty text while on the default", "http://127.0.0.1:8189", "", "http://127.0.0.1:8189", false},
        {"host and port gain the scheme and lose the slash", "http://127.0.0.1:8189", "127.0.0.1:7000/",
         "http://127.0.0.1:7000", true},
        {"https is kept", "http://127.0.0.1:8189", " https://localhost:8443/\n", "https://localhost:8443",
         true},
        {"a scheme in capitals is not a scheme", "http://127.0.0.1:8189", "HTTP://localhost:7000",
         "http://HTTP://localhost:7000", true},
        {"only one trailing slash goes", "http://127.0.0.1:8189", "http://localhost:7000//",
         "http://localhost:7000/", true},
        {"equal once normalised", "http://127.0.0.1:7000", "127.0.0.1:7000/", "http://127.0.0.1:7000", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.state.settings = rig.state.settings.copyWith(QString(row.before));
        wait(rig.state.setComfyUiServerUrl(row.text));
        EXPECT_EQ(str(rig.state.settings.comfyUiServerUrl), row.stored);
        if (row.written) {
            EXPECT_EQ(str(rig.onDisk().comfyUiServerUrl), row.stored);
            // The new client has the poll time-out of the settings (60 minutes by default).
            EXPECT_EQ(strs(*rig.log), strs({QStringLiteral("ai client %1 3600000ms").arg(row.stored)}));
            EXPECT_EQ(rig.notes.size(), 1);
        } else {
            // An unchanged value writes no file, makes no client and sends no notification.
            EXPECT_FALSE(rig.settingsWritten());
            EXPECT_TRUE(rig.log->isEmpty());
            EXPECT_TRUE(rig.notes.isEmpty());
        }
    }
}

TEST(AppStateSettings, MapKeyIsTrimmedAndBlankOnesIgnored) {
    const struct {
        const char* name;
        const char* text;
        const char* key;
        bool written;
    } rows[] = {
        {"a new key", "key-2", "key-2", true},
        {"white space around it is dropped", " \tkey-2\n", "key-2", true},
        {"white space only", "  \t ", "key-1", false},
        {"empty", "", "key-1", false},
        {"the key already stored", " key-1 ", "key-1", false},
    };
    // A key empty after trimming, or equal to the stored one, is ignored; otherwise both copies
    // change, the file is written and one notification follows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // Both copies of the key start as key-1, and every row expects them to end equal.
        rig.state.settings = rig.state.settings.copyWith(std::nullopt, QString("key-1"));
        rig.state.mapsApiKey = "key-1";
        wait(rig.state.setMapsApiKey(row.text));
        EXPECT_EQ(str(rig.state.settings.mapsApiKey), row.key);
        EXPECT_EQ(str(rig.state.mapsApiKey), row.key);
        EXPECT_EQ(rig.notes.size(), row.written ? 1 : 0);
        EXPECT_EQ(rig.settingsWritten(), row.written);
        if (row.written) {
            EXPECT_EQ(str(rig.onDisk().mapsApiKey), row.key);
        }
    }
}

TEST(AppStateSettings, UpdateSwitchChecksAtOnceThenDaily) {
    Rig rig;
    auto& s = rig.state;
    // Starts switched off with a base URL carrying two trailing slashes, which the checker must be
    // made without.
    s.settings.updatesEnabled = false;
    s.settings.updatesBaseUrl = "http://127.0.0.1:9/dl//";
    const struct {
        const char* step;
        std::function<void()> act;
        int checks;
        bool timer;
    } steps[] = {
        {"switched on: one check now, none from the timer yet", [&] { wait(s.setUpdatesEnabled(true)); }, 1,
         true},
        {"nothing before a day has passed", [&] { rig.clock.advance(24h - 1ms); }, 1, true},
        {"the first daily check", [&] { rig.clock.advance(1ms); }, 2, true},
        {"and the next", [&] { rig.clock.advance(24h); }, 3, true},
        {"switched on again: nothing", [&] { wait(s.setUpdatesEnabled(true)); }, 3, true},
        {"switched off", [&] { wait(s.setUpdatesEnabled(false)); }, 3, false},
        {"no daily checks while off", [&] { rig.clock.advance(48h); }, 3, false},
        {"switched on again: a check now", [&] { wait(s.setUpdatesEnabled(true)); }, 4, true},
        {"a day after switching on", [&] { rig.clock.advance(24h); }, 5, true},
    };
    // After each step all spawned work is awaited; the switch on disk is expected to match whether
    // the daily timer runs.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        ASSERT_TRUE(waitForSpawned());
        EXPECT_EQ(rig.checks(), step.checks);
        EXPECT_EQ(rig.timerArmed(), step.timer);
        EXPECT_EQ(rig.onDisk().updatesEnabled, step.timer);
    }
    // Made once, for the site without its trailing slashes, and kept while switched off.
    EXPECT_EQ(strs(rig.log->filter("update checker")), strs({"update checker http://127.0.0.1:9/dl"}));
    // One timer active at the end: switching off and on again leaves no earlier daily timer
    // behind.
    EXPECT_EQ(rig.clock.activeTimers(), 1);
}

// Switching on starts a ten-second check; a manual check and switching off while it runs neither
// start a second check nor end the first.
TEST(AppStateSettings, RunningCheckOutlivesTheSwitchAndBlocksOthers) {
    Rig rig;
    auto& s = rig.state;
    s.settings.updatesEnabled = false;
    rig.updates->checkTime = 10s;
    wait(s.setUpdatesEnabled(true));
    EXPECT_TRUE(s.updateChecking);
    // "Check now" while the check runs is ignored, and so is switching off.
    wait(s.checkForUpdates());
    wait(s.setUpdatesEnabled(false));
    EXPECT_TRUE(s.updateChecking);
    rig.clock.advance(10s);
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(rig.checks(), 1);
    EXPECT_FALSE(s.updateChecking);
    EXPECT_EQ(str(s.updateStatus), "Up to date");
    EXPECT_EQ(s.lastUpdateCheck, rig.clock.now());
    // The switch-off made during the check still holds: the timer is not armed once the check
    // ends.
    EXPECT_FALSE(rig.timerArmed());
}

TEST(AppStateSettings, CheckResultsBecomeTheUpdateLine) {
    const char* const installer = "vistaloom-0.3.0-x64.exe";
    const char* const unreachable = "Could not reach http://127.0.0.1:9/dl (no updates.json or page HTML)";
    const struct {
        const char* name;
        UpdateCheck result;
        const char* failure;
        const char* version;
        const char* artifact;
        const char* error;
        const char* status;
    } rows[] = {
        {"a newer version with its installer",
         {QString("0.3.0"), QString(installer), UpdateSource::manifest, std::nullopt},
         nullptr,
         "0.3.0",
         installer,
         nullptr,
         "Version 0.3.0 available"},
        {"up to date",
         {std::nullopt, std::nullopt, UpdateSource::html, std::nullopt},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         "Up to date"},
        {"an undecided check clears what was found",
         {std::nullopt, std::nullopt, UpdateSource::none, QString(unreachable)},
         nullptr,
         nullptr,
         nullptr,
         unreachable,
         nullptr},
        {"a failing checker keeps what was found",
         {},
         "checker broke",
         "0.2.0",
         "vistaloom-0.2.0-x64.exe",
         "Bad state: checker broke",
         "Version 0.2.0 available"},
    };
    // Each row starts from an earlier find of 0.2.0 and an old error; a throwing checker keeps the
    // earlier find and reports its message behind "Bad state: ", while an undecided result clears
    // version and status and keeps the result's own error.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        auto& s = rig.state;
        rig.giveChecker();
        // An earlier check found 0.2.0; the last installation left an error.
        s.latestVersion = "0.2.0";
        s.latestArtifact = "vistaloom-0.2.0-x64.exe";
        s.updateStatus = "Version 0.2.0 available";
        s.updateError = "earlier error";
        rig.updates->result = row.result;
        rig.updates->checkFailure = opt(row.failure);
        // Advancing first makes lastUpdateCheck differ from the clock's starting time.
        rig.clock.advance(5s);
        wait(s.checkForUpdates());
        EXPECT_EQ(str(s.latestVersion), str(opt(row.version)));
        EXPECT_EQ(str(s.latestArtifact), str(opt(row.artifact)));
        EXPECT_EQ(str(s.updateError), str(opt(row.error)));
        EXPECT_EQ(str(s.updateStatus), str(opt(row.status)));
        EXPECT_EQ(s.hasUpdate(), row.version != nullptr);
        EXPECT_EQ(s.lastUpdateCheck, rig.clock.now());
        EXPECT_FALSE(s.updateChecking);
        // Once as it starts (the old error gone), once with the result.
        ASSERT_EQ(rig.notes.size(), 2);
        // The first notification shows the checking marker with the earlier status line still in
        // place.
        EXPECT_EQ(str(rig.notes[0]), "Version 0.2.0 available [checking] | Loading webcams…");
    }
    // A fresh Rig has no update service, so checkForUpdates sends no notification.
    Rig rig;
    wait(rig.state.checkForUpdates());
    EXPECT_TRUE(rig.notes.isEmpty()) << "no checker, no check";
}

TEST(AppStateSettings, ApplyDownloadsStartsAndReportsFailures) {
    const QString name = "vistaloom-0.2.0-x64.exe";
    const QString downloading = "Downloading vistaloom-0.2.0-x64.exe… [applying] | Loading webcams…";
    const QString installing = "Installing vistaloom-0.2.0-x64.exe… [applying] | Loading webcams…";
    const char* const notFound = "Download failed: HTTP 404 for vistaloom-0.2.0-x64.exe";
    const char* const refused = "Not signed by the publisher: /data/update/vistaloom-0.2.0-x64.exe";
    const struct {
        const char* name;
        bool found;
        const char* downloadFailure;
        const char* applyFailure;
        QStringList notes;
        QStringList calls;
        const char* error;
    } rows[] = {
        {"nothing found, nothing done", false, nullptr, nullptr, {}, {}, "earlier error"},
        {"downloaded and started",
         true,
         nullptr,
         nullptr,
         {downloading, installing, "Updated to 0.2.0 | Loading webcams…"},
         {"download " + name, "apply /data/update/" + name},
         nullptr},
        {"the download fails",
         true,
         notFound,
         nullptr,
         {downloading, "Update failed | Loading webcams…"},
         {"download " + name},
         "Bad state: Download failed: HTTP 404 for vistaloom-0.2.0-x64.exe"},
        {"the installer is refused",
         true,
         nullptr,
         refused,
         {downloading, installing, "Update failed | Loading webcams…"},
         {"download " + name, "apply /data/update/" + name},
         "Bad state: Not signed by the publisher: /data/update/vistaloom-0.2.0-x64.exe"},
    };
    // With a version found, applyUpdate downloads latestArtifact and passes the returned path to
    // apply, notifying at each stage; success clears the earlier error, a failure at either stage
    // ends in "Update failed", and with nothing found no call or notification happens.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        auto& s = rig.state;
        rig.giveChecker();
        if (row.found) {
            s.latestVersion = "0.2.0";
            s.latestArtifact = name;
        }
        s.updateError = "earlier error";
        rig.updates->downloadFailure = opt(row.downloadFailure);
        rig.updates->applyFailure = opt(row.applyFailure);
        wait(s.applyUpdate());
        EXPECT_EQ(strs(rig.notes), strs(row.notes));
        EXPECT_EQ(strs(*rig.log), strs(row.calls));
        EXPECT_EQ(str(s.updateError), str(opt(row.error)));
        EXPECT_FALSE(s.updateApplying);
        // The banner stays: the program runs on beside the installer.
        EXPECT_EQ(s.hasUpdate(), row.found);
    }
}

TEST(AppStateSettings, RunAtStartupFollowsTheRegistration) {
    const struct {
        const char* name;
        bool before, on, answer;
        QStringList calls;
        bool after;
        const char* status;
    } rows[] = {
        {"switched on", false, true, true, {"setEnabled 1"}, true, "Run at startup on"},
        {"switched off", true, false, true, {"setEnabled 0"}, false, "Run at startup off"},
        {"a refused registration", false, true, false, {"setEnabled 1"}, false, "Loading webcams…"},
        {"the value it has already", true, true, true, {}, true, "Loading webcams…"},
    };
    // The flag and status change only when the registration answers true; asking for the value
    // already held makes no call and no notification.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.state.runAtStartup = row.before;
        rig.login->answer = row.answer;
        wait(rig.state.setRunAtStartup(row.on));
        EXPECT_EQ(strs(*rig.log), strs(row.calls));
        EXPECT_EQ(rig.state.runAtStartup, row.after);
        EXPECT_EQ(str(rig.state.status), row.status);
        EXPECT_EQ(rig.notes.size(), row.after == row.before ? 0 : 1);
    }
}

TEST(AppStateSettings, FailedWriteChangesNothingAndFailsTheCaller) {
    Rig rig;
    auto& s = rig.state;
    // Arms the daily timer first, so the test can show that a failed switch-off leaves it running.
    s._startUpdateTimer();
    const AppSettings before = s.settings;
    // A file where the data folder should be: no settings file can be written.
    rig.dir.write("local/vistaloom", "not a folder");
    const struct {
        const char* name;
        std::function<QCoro::Task<void>()> call;
        AppSettings wanted;
    } rows[] = {
        {"server URL", [&] { return s.setComfyUiServerUrl("127.0.0.1:7000"); },
         before.copyWith(QString("http://127.0.0.1:7000"))},
        {"map key", [&] { return s.setMapsApiKey("key-2"); },
         before.copyWith(std::nullopt, QString("key-2"))},
        {"update switch", [&] { return s.setUpdatesEnabled(false); },
         before.copyWith(std::nullopt, std::nullopt, false)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected message comes from saving the wanted value directly, so each setter must
        // pass the save failure on with the same text.
        const QString expected = failureOf([&] { wait(row.wanted.save()); });
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(str(failureOf([&] { wait(row.call()); })), str(expected));
        EXPECT_EQ(s.settings, before);
        EXPECT_EQ(s.mapsApiKey, AppSettings::defaultMapsApiKey());
        EXPECT_TRUE(rig.timerArmed());
        EXPECT_TRUE(rig.log->isEmpty()) << "no new client, no checker";
        EXPECT_TRUE(rig.notes.isEmpty());
    }
    // Once the folder can be written again, the next change goes through.
    ASSERT_TRUE(QFile::remove(rig.dir.dataDir()));
    wait(s.setMapsApiKey("key-2"));
    EXPECT_EQ(str(rig.onDisk().mapsApiKey), "key-2");
}

TEST(AppStateSettings, ChangesWriteOneAfterAnotherInCallOrder) {
    Rig rig;
    auto& s = rig.state;
    // Each write now waits one second on the fake clock, so the first is still pending when the
    // other calls are made.
    s.saveTime = 1s;
    const AppSettings before = s.settings;
    // Four changes asked for while the first write is still on its way to the disk.
    auto url = s.setComfyUiServerUrl("127.0.0.1:7000");
    auto off = s.setUpdatesEnabled(false);
    auto key = s.setMapsApiKey("key-2");
    auto offAgain = s.setUpdatesEnabled(false);
    EXPECT_EQ(s.saving.size(), 1);
    // The callback advances the fake clock a second at a time while the last change is awaited, so
    // the queued writes can finish one by one.
    wait(std::move(offAgain), 10s, [&] { rig.clock.advance(1s); });
    wait(std::move(url));
    wait(std::move(off));
    wait(std::move(key));

    const AppSettings first = before.copyWith(QString("http://127.0.0.1:7000"));
    const AppSettings second = first.copyWith(std::nullopt, std::nullopt, false);
    const AppSettings third = second.copyWith(std::nullopt, QString("key-2"));
    // Each write starts from what the one before left; the repeated switch finds nothing to do.
    ASSERT_EQ(s.saving.size(), 3);
    EXPECT_EQ(s.saving[0], first);
    EXPECT_EQ(s.saving[1], second);
    EXPECT_EQ(s.saving[2], third);
    EXPECT_EQ(s.settings, third);
    EXPECT_EQ(rig.onDisk(), third);
    // One notification per write; the repeated switch-off sends none.
    EXPECT_EQ(rig.notes.size(), 3);
}

} // namespace
} // namespace vl::test
