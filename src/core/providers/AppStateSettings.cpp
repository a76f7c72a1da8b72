// The state's settings, update and run-at-login operations: what the settings screen, the update
// banner and the "Run at startup" controls ask for.
#include <exception>

#include "core/providers/AppState.h"
#include "core/providers/AppStateValues.h"
#include "support/Errors.h"
#include "support/Spawn.h"

namespace vl {

namespace {

constexpr Duration updateCheckInterval = std::chrono::hours(24);

QString printedFormOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return printedForm(e);
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

} // namespace

QCoro::Task<void> AppState::setComfyUiServerUrl(QString text) {
    QString url = text.trimmed();
    if (url.isEmpty()) {
        url = AppSettings::defaultServerUrl;
    }
    // Only the one "/" that pasting an address tends to leave behind.
    if (url.endsWith(u'/')) {
        url.chop(1);
    }
    // Case-sensitive on purpose: "HTTP://" is not taken for a scheme.
    if (!url.startsWith(QStringLiteral("http://")) && !url.startsWith(QStringLiteral("https://"))) {
        url.prepend(QStringLiteral("http://"));
    }

    const auto turn = co_await _settingsWrites.turn();
    if (url == settings.comfyUiServerUrl) {
        co_return;
    }
    const AppSettings next = settings.copyWith(url);
    co_await _saveSettings(next);
    settings = next;
    // Jobs already past their server call keep the client they took; later ones get this one.
    comfyUi = _aiClients->create(url, minutesSaturated(settings.pollTimeoutMinutes));
    _notify();
}

QCoro::Task<void> AppState::setMapsApiKey(QString text) {
    const QString key = text.trimmed();
    if (key.isEmpty()) {
        co_return;
    }

    const auto turn = co_await _settingsWrites.turn();
    if (key == settings.mapsApiKey) {
        co_return;
    }
    const AppSettings next = settings.copyWith(std::nullopt, key);
    co_await _saveSettings(next);
    settings = next;
    mapsApiKey = key;
    _notify();
}

QCoro::Task<void> AppState::setUpdatesEnabled(bool on) {
    const auto turn = co_await _settingsWrites.turn();
    if (on == settings.updatesEnabled) {
        co_return;
    }
    const AppSettings next = settings.copyWith(std::nullopt, std::nullopt, on);
    co_await _saveSettings(next);
    settings = next;
    if (on) {
        if (!updateService) {
            updateService = _updateCheckers->create(withoutTrailingSlashes(settings.updatesBaseUrl));
        }
        _startUpdateTimer();
        spawn(checkForUpdates());
    } else if (updateTimer) {
        // A check already running finishes; only the daily ones stop.
        updateTimer->cancel();
        updateTimer.reset();
    }
    _notify();
}

void AppState::_startUpdateTimer() {
    if (updateTimer) {
        updateTimer->cancel();
    }
    // The first tick is a day away: whoever starts the timer runs the first check itself.
    updateTimer = _periodic(updateCheckInterval, [this] { spawn(checkForUpdates()); });
}

QCoro::Task<void> AppState::checkForUpdates() {
    if (!updateService || updateChecking || _disposed) {
        co_return;
    }
    updateChecking = true;
    updateError.reset();
    _notify();

    try {
        const UpdateCheck result = co_await updateService->check();
        latestVersion = result.latestVersion;
        latestArtifact = result.artifact;
        updateError = result.error;
        if (latestVersion && latestArtifact) {
            updateStatus = QStringLiteral("Version ") + *latestVersion + QStringLiteral(" available");
        } else if (!result.error) {
            updateStatus = QStringLiteral("Up to date");
        } else {
            updateStatus.reset();
        }
    } catch (...) {
        // What was found before stays: a failed check says nothing about the site.
        updateError = printedFormOf(std::current_exception());
    }

    lastUpdateCheck = _clock.now();
    updateChecking = false;
    _notify();
}

QCoro::Task<void> AppState::applyUpdate() {
    if (!updateService || !latestArtifact) {
        co_return;
    }
    const QString name = *latestArtifact;
    updateApplying = true;
    updateError.reset();
    updateStatus = QStringLiteral("Downloading ") + name + QStringLiteral("…");
    _notify();

    try {
        const QString file = co_await updateService->download(name);
        updateStatus = QStringLiteral("Installing ") + name + QStringLiteral("…");
        _notify();
        co_await updateService->apply(file);
        // The program keeps running beside the installer, so the banner stays and says so.
        updateStatus = QStringLiteral("Updated to ") + latestVersion.value_or(QString());
    } catch (...) {
        updateError = printedFormOf(std::current_exception());
        updateStatus = QStringLiteral("Update failed");
    }

    updateApplying = false;
    _notify();
}

QCoro::Task<void> AppState::setRunAtStartup(bool on) {
    if (on == runAtStartup) {
        co_return;
    }
    bool switched = false;
    try {
        switched = co_await _runAtLogin->setEnabled(on);
    } catch (...) {
        // Counts as refused, like any other failure to register.
    }
    // A refused change leaves the check box where it was, so nothing is announced.
    if (!switched) {
        co_return;
    }
    runAtStartup = on;
    status = on ? QStringLiteral("Run at startup on") : QStringLiteral("Run at startup off");
    _notify();
}

bool AppState::hasUpdate() const {
    return latestVersion && latestArtifact;
}

QCoro::Task<void> AppState::_saveSettings(AppSettings value) {
    co_await value.save();
}

} // namespace vl
