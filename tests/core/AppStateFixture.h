/*
 * Shared fixture for AppState tests. Fakes for every collaborator append a line to one shared
 * QStringList, so a test can assert the exact order of usage events, login registration, AI client
 * and update checker creation, picture requests and the state's own overridden steps. makeState
 * builds the fakes, hands them to a RecordingAppState and keeps non-owning access to the picture
 * cache and the usage fake; state and pictures are only usable after it has run. TearDown waits
 * for spawned tasks so none runs after the fixture's folder is gone.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/providers/AppState.h"
#include "core/utils/AppPaths.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/ScopedCatalogue.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {

// Everything the state touches, recorded in one log so tests can check the order of effects.
using Log = std::shared_ptr<QStringList>;

// Qt texts as standard strings, so failed comparisons print readably.
inline std::string str(const QString& text) {
    return text.toStdString();
}
inline std::string str(const std::optional<QString>& text) {
    return text ? text->toStdString() : "<none>";
}
inline std::vector<std::string> strs(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& text : list) {
        out.push_back(text.toStdString());
    }
    return out;
}

// Besides logging, it notes whether the settings file already existed at the page view, so a test
// can place the settings write before or after it.
class RecordingUsageEvents final : public UsageEvents {
public:
    explicit RecordingUsageEvents(Log log)
        : _log(std::move(log)) {}
    QCoro::Task<void> pageview() override {
        settingsFileAtPageview = QFile::exists(AppPaths::settingsFile());
        _log->append("pageview");
        co_return;
    }
    QCoro::Task<void> event(QString name) override {
        _log->append("event " + name);
        co_return;
    }
    bool settingsFileAtPageview = false;

private:
    Log _log;
};

// isEnabled answers the value given at construction; setEnabled is logged but its answer is always
// false.
class RecordingRunAtLogin final : public RunAtLogin {
public:
    RecordingRunAtLogin(Log log, bool enabled)
        : _log(std::move(log))
        , _enabled(enabled) {}
    QCoro::Task<bool> isEnabled() override {
        _log->append("isEnabled");
        co_return bool(_enabled);
    }
    QCoro::Task<void> ensureUpdated() override {
        _log->append("ensureUpdated");
        co_return;
    }
    QCoro::Task<bool> setEnabled(bool on) override {
        // The bool argument prints as 1 or 0, so the log reads "setEnabled 1".
        _log->append(QStringLiteral("setEnabled %1").arg(on));
        co_return false;
    }

private:
    Log _log;
    bool _enabled;
};

// Logs the base URL and time-out of each client requested and returns a NoAiClient.
class RecordingAiClients final : public AiClientFactory {
public:
    explicit RecordingAiClients(Log log)
        : _log(std::move(log)) {}
    std::shared_ptr<AiClient> create(QString baseUrl, Duration timeout) override {
        // The count is the time-out in milliseconds as held by Duration, so 60 minutes shows as
        // "3600000ms".
        _log->append(QStringLiteral("ai client %1 %2ms").arg(baseUrl).arg(timeout.count()));
        return std::make_shared<NoAiClient>();
    }

private:
    Log _log;
};

// Logs the base URL of each checker requested and returns a NoUpdateChecker.
class RecordingUpdateCheckers final : public UpdateCheckerFactory {
public:
    explicit RecordingUpdateCheckers(Log log)
        : _log(std::move(log)) {}
    std::unique_ptr<UpdateChecker> create(QString baseUrl) override {
        _log->append("update checker " + baseUrl);
        return std::make_unique<NoUpdateChecker>();
    }

private:
    Log _log;
};

// Hands out paths without downloading; the uris listed in `failing` fail.
class RecordingPictureCache final : public PictureCache {
public:
    explicit RecordingPictureCache(Log log)
        : _log(std::move(log)) {}
    // The third argument is ignored; onRequest runs before the failure check, so it also sees
    // requests that then throw StateError.
    QCoro::Task<QString> getOrDownload(Webcam webcam, bool force, ImageCache::Wanted) override {
        _log->append(QStringLiteral("picture %1%2").arg(webcam.uri, force ? " forced" : ""));
        if (onRequest) {
            onRequest(webcam);
        }
        if (failing.contains(webcam.uri)) {
            throw StateError("Failed to download " + webcam.uri);
        }
        // The path is built from the webcam's file name; nothing is written there.
        co_return AppPaths::file(webcam.fileName());
    }
    QStringList failing;
    std::function<void(const Webcam&)> onRequest;

private:
    Log _log;
};

// The state with the operations that other parts of the program supply recorded instead.
class RecordingAppState : public AppState {
public:
    RecordingAppState(Clock& clock, AppCollaborators collaborators, Log log)
        : AppState(clock, std::move(collaborators))
        , _log(std::move(log)) {
        // Each change notification is logged with the status text at that moment, interleaving
        // notifications with the recorded effects.
        connect(this, &AppState::changed, this, [this] { _log->append("notify: " + status); });
    }
    // The wallpaper, preview, variant, update check and timer steps are replaced by log entries,
    // so none of them does real work.
    QCoro::Task<void> _applyWallpaperForCurrent() override {
        _log->append("_applyWallpaperForCurrent");
        co_return;
    }
    void _showCurrentPreview() override { _log->append("_showCurrentPreview"); }
    QCoro::Task<void> refreshPreview() override {
        _log->append("refreshPreview");
        co_return;
    }
    void _kickoffVariant() override { _log->append("_kickoffVariant"); }
    QCoro::Task<void> checkForUpdates() override {
        _log->append("checkForUpdates");
        co_return;
    }
    void _startUpdateTimer() override { _log->append("_startUpdateTimer"); }

private:
    Log _log;
};

// A temporary data folder and packaged catalogue, a fake clock and a state recording into log.
class AppStateFixture : public ::testing::Test {
protected:
    void TearDown() override { waitForSpawned(); }

    // Uri of catalogue entry i; uriOf(3) ends in "cam3.jpg", so tests can name entries in failing.
    static QString uriOf(int i) { return QStringLiteral("http://127.0.0.1:9/cam%1.jpg").arg(i); }

    // A catalogue of n entries "Cam 0".. with loopback uris.
    void catalogue(int n) {
        QStringList uris;
        for (int i = 0; i < n; ++i) {
            uris << uriOf(i);
        }
        assets.writeCams(uris);
    }

    // Writes the stored state under the same local/vistaloom folder the settings file uses.
    void stateFile(const QByteArray& text) { dir.write("local/vistaloom/state.json", text); }
    // Gives "<missing>" when state.json cannot be opened, so an absent file differs from any
    // content.
    QByteArray stateFileBytes() const {
        QFile f(dir.file("state.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Builds the state with fakes for every collaborator.
    RecordingAppState& makeState(QList<QSizeF> displays = {{1920, 1080}, {2560, 1440}},
                                 bool runAtLogin = false) {
        AppCollaborators c;
        usage = std::make_shared<RecordingUsageEvents>(log);
        c.usageEvents = usage;
        c.runAtLogin = std::make_shared<RecordingRunAtLogin>(log, runAtLogin);
        c.aiClients = std::make_shared<RecordingAiClients>(log);
        c.updateCheckers = std::make_shared<RecordingUpdateCheckers>(log);
        c.monitors = std::make_shared<FixedMonitors>(std::move(displays));
        // The collaborators take ownership of the cache, so pictures stays valid only while state
        // lives and is rebound on each makeState.
        auto cache = std::make_unique<RecordingPictureCache>(log);
        pictures = cache.get();
        c.imageCache = std::move(cache);
        // Assigning replaces, and so destroys, any state an earlier makeState built.
        state = std::make_unique<RecordingAppState>(clock, std::move(c), log);
        return *state;
    }

    // Declared first, so destroyed last, after the state and catalogue that use its folder.
    TempDataDir dir;
    ScopedCatalogue assets{dir};
    FakeClock clock;
    Log log = std::make_shared<QStringList>();
    RecordingPictureCache* pictures = nullptr;
    std::shared_ptr<RecordingUsageEvents> usage;
    std::unique_ptr<RecordingAppState> state;
};

} // namespace vl::test
