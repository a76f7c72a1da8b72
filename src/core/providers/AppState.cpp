/*
 * Builds the one application state, swaps in a do-nothing or fixed default for each collaborator
 * left empty, and runs start-up, catalogue warming, shutdown and the wallpaper refresh and
 * countdown timers. init runs its steps in a fixed order, each awaited step feeding the next, and
 * spawns the longer work without waiting for it: update checks, wallpaper apply, preview refresh
 * and prefetch. Every timer is armed through _singleShot or _periodic, which stop arming once
 * dispose has set _disposed. Each visible change ends in _notify, which emits changed for the
 * screens.
 */
#include "core/providers/AppState.h"

#include <limits>

#include "core/providers/AppStateValues.h"
#include "core/providers/ImageCachePictures.h"
#include "core/services/WebcamService.h"
#include "support/Spawn.h"

namespace vl {

namespace {

// The delay _scheduleNextRefresh uses when it is given none, so a wallpaper refresh comes every
// two minutes.
constexpr Duration defaultRefreshDelay = std::chrono::seconds(120);
constexpr Duration countdownInterval = std::chrono::seconds(1);
// Used by combinedAiDuration for a variant that has no measured duration in aiDurations yet.
constexpr Duration expectedFillDuration = std::chrono::seconds(180);
constexpr Duration expectedUpsampleDuration = std::chrono::seconds(1500);

// Returns Duration::max() instead of overflowing, for example max() - 1s plus 5s gives max(); the
// test is made before adding, so the sum itself is never computed when it would not fit.
Duration addSaturated(Duration a, Duration b) {
    if (a > Duration::max() - b) {
        return Duration::max();
    }
    return a + b;
}

} // namespace

// A null picture cache becomes an ImageCachePictures on the same clock, and null monitors become a
// FixedMonitors with an empty list, which _loadMonitors then turns into one 1600x900 monitor.
AppState::AppState(Clock& clock, AppCollaborators collaborators)
    : imageCache(collaborators.imageCache ? std::move(collaborators.imageCache)
                                          : std::make_unique<ImageCachePictures>(clock))
    , _clock(clock)
    , _usageEvents(collaborators.usageEvents ? collaborators.usageEvents : std::make_shared<NoUsageEvents>())
    , _runAtLogin(collaborators.runAtLogin ? collaborators.runAtLogin : std::make_shared<NoRunAtLogin>())
    , _aiClients(collaborators.aiClients ? collaborators.aiClients : std::make_shared<NoAiClients>())
    , _updateCheckers(collaborators.updateCheckers ? collaborators.updateCheckers
                                                   : std::make_shared<NoUpdateCheckers>())
    , _monitorSource(collaborators.monitors ? collaborators.monitors
                                            : std::make_shared<FixedMonitors>(QList<QSizeF>{})) {}

AppState::~AppState() = default;

void AppState::_notify() {
    emit changed();
}

// Precondition: when webcams is non-empty, selectedIndex lies inside it.
std::optional<Webcam> AppState::selected() const {
    if (webcams.isEmpty()) {
        return std::nullopt;
    }
    return webcams.at(selectedIndex);
}

// Looks the centre up first by the selected location's uri, then by the monitor index written in
// decimal (monitor 1 is key "1"); a miss at either level gives the picture's middle.
QPointF AppState::cropCenter(int monitorIndex) const {
    const auto webcam = selected();
    if (!webcam) {
        return {0.5, 0.5};
    }
    const auto* perMonitor = cropCenters.find(webcam->uri);
    if (!perMonitor) {
        return {0.5, 0.5};
    }
    const auto* center = perMonitor->find(QString::number(monitorIndex));
    return center ? *center : QPointF(0.5, 0.5);
}

// Zero while fill is off, because setAiUpsample turns fill on with upsample, so upsample is never
// on alone. Each part is the last measured time or else the expected one; with nothing measured
// and both switches on, the total is 180 s + 1500 s = 1680 s.
Duration AppState::combinedAiDuration() const {
    if (!aiAspectFill) {
        return Duration(0);
    }
    const auto measured = [this](AiVariant v, Duration expected) {
        const Duration* d = aiDurations.find(v);
        return d ? *d : expected;
    };
    Duration total = measured(AiVariant::fill, expectedFillDuration);
    if (aiUpsample) {
        total = addSaturated(total, measured(AiVariant::upsample, expectedUpsampleDuration));
    }
    return total;
}

QCoro::Task<void> AppState::init() {
    // Sent in the background; start-up neither waits for it nor fails with it.
    spawn(_usageEvents->pageview());

    // Settings come first, because the AI client, the update checker and the maps key below are
    // all built from them.
    settings = co_await AppSettings::load();

    comfyUi = _aiClients->create(settings.comfyUiServerUrl, minutesSaturated(settings.pollTimeoutMinutes));

    runAtStartup = co_await _runAtLogin->isEnabled();
    // The login registration is refreshed only when it is already on.
    if (runAtStartup) {
        spawn(_runAtLogin->ensureUpdated());
    }

    mapsApiKey = settings.mapsApiKey;

    // The checker exists even with checking off, so switching it on later needs no restart.
    updateService = _updateCheckers->create(withoutTrailingSlashes(settings.updatesBaseUrl));

    if (settings.updatesEnabled) {
        spawn(checkForUpdates());
        _startUpdateTimer();
    }

    // Monitors and catalogue come before the saved state so that the restored monitor index and
    // selection can be checked against them.
    monitors = co_await _loadMonitors();

    webcams = co_await WebcamService::loadWebcams();

    // With an empty catalogue start-up ends here, so no state is restored and no wallpaper, AI
    // job, preview refresh or prefetch starts.
    if (webcams.isEmpty()) {
        status = QStringLiteral("No webcams found in webcams.json");
        _notify();
        co_return;
    }

    // The restored index becomes the selection, and selected() indexes webcams with it directly.
    selectedIndex = co_await _restoreState();
    status = QString::number(webcams.size()) + QStringLiteral(" webcams loaded");
    _showCurrentPreview();
    _notify();

    // wallpaperActive here comes from the restored state; _startWallpaperDaemon sets it again,
    // saves it and arms the refresh.
    if (wallpaperActive) {
        _startWallpaperDaemon();
        spawn(_applyWallpaperForCurrent());
    }

    if (aiUpsample || aiAspectFill) {
        _kickoffVariant();
    }

    // Spawned before the prefetch, so the selected location's picture is requested first;
    // _prefetchRest skips that entry.
    spawn(refreshPreview());

    spawn(_prefetchRest());
}

// Keeps only monitors with both sides positive. A throwing source counts as one with no displays,
// and an empty result becomes a single 1600x900 monitor, so monitors always has at least one
// entry.
QCoro::Task<QList<QSizeF>> AppState::_loadMonitors() {
    QList<QSizeF> kept;
    try {
        for (const QSizeF& size : _monitorSource->displays()) {
            // Written so that a NaN side fails too.
            if (size.width() > 0 && size.height() > 0) {
                kept.append(size);
            }
        }
    } catch (...) {
        kept.clear();
    }
    if (kept.isEmpty()) {
        kept = {QSizeF(1600, 900)};
    }
    co_return kept;
}

// Fills the cache for every other catalogue entry, one after another in catalogue order, and reads
// webcams.size() again on each pass.
QCoro::Task<void> AppState::_prefetchRest() {
    for (int i = 0; i < webcams.size(); ++i) {
        // The selection is read at every step: the user may pick another location meanwhile,
        // and its picture is being fetched by the preview already.
        if (i == selectedIndex) {
            continue;
        }
        const Webcam webcam = webcams.at(i);
        // Named, not a temporary: GCC 12 destroys some temporaries of a co_await expression twice.
        const ImageCache::Wanted always;
        try {
            co_await imageCache->getOrDownload(webcam, false, always);
        } catch (...) {
            // Warming is best effort; the next entry may well work.
        }
    }
}

// _disposed is set first, so callbacks still running cannot arm new timers through _singleShot or
// _periodic. Each timer is cancelled before its holder is reset. Disconnecting every receiver of
// changed leaves later _notify calls with nobody to reach.
void AppState::dispose() {
    _disposed = true;
    for (auto* timer : {&refreshTimer, &countdownTimer, &aiProgressTimer, &variantDebounce, &updateTimer}) {
        if (*timer) {
            (*timer)->cancel();
            timer->reset();
        }
    }
    disconnect(this, &AppState::changed, nullptr, nullptr);
}

// Returns null after dispose; callers store the result in their timer member, where null simply
// means no timer is running.
std::unique_ptr<Timer> AppState::_singleShot(Duration delay, std::function<void()> callback) {
    if (_disposed) {
        return nullptr;
    }
    return _clock.singleShot(delay, std::move(callback));
}

std::unique_ptr<Timer> AppState::_periodic(Duration interval, std::function<void()> callback) {
    if (_disposed) {
        return nullptr;
    }
    return _clock.periodic(interval, std::move(callback));
}

// Turns wallpaper mode on, saves that, and arms the first refresh with the default delay.
void AppState::_startWallpaperDaemon() {
    wallpaperActive = true;
    _saveState();
    _scheduleNextRefresh();
    _notify();
}

// The old timer is cancelled first, so repeated calls, as each AI result and variant change makes,
// postpone the refresh instead of stacking ticks. With wallpaper mode off it only clears
// nextRefreshAt, which makes the countdown timer stop itself at its next tick.
void AppState::_scheduleNextRefresh(std::optional<Duration> delay) {
    if (refreshTimer) {
        refreshTimer->cancel();
    }
    if (!wallpaperActive) {
        nextRefreshAt.reset();
        return;
    }
    const Duration d = delay.value_or(defaultRefreshDelay);
    // nextRefreshAt is wall-clock time for the countdown label; Duration is counted in
    // milliseconds, as addMSecs expects, so the default gives now plus 120000 ms.
    nextRefreshAt = _clock.now().addMSecs(d.count());
    refreshTimer = _singleShot(d, [this] { spawn(_tick()); });
    _startCountdownTimer();
    _notify();
}

// Only one countdown timer runs. It emits changed each second so screens redraw the time left, and
// it drops itself once wallpaper mode is off or no refresh is pending.
void AppState::_startCountdownTimer() {
    if (countdownTimer) {
        return;
    }
    countdownTimer = _periodic(countdownInterval, [this] {
        if (!wallpaperActive || !nextRefreshAt) {
            countdownTimer.reset();
            return;
        }
        _notify();
    });
}

} // namespace vl
