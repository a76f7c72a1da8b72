// Wallpaper mode: switching it on and off, the refresh step, and putting the selected location's
// picture on the desktop.
#include <chrono>

#include <QFile>

#include "core/providers/AppState.h"
#include "core/services/CropService.h"
#include "core/services/WallpaperService.h"
#include "core/utils/AppPaths.h"
#include "core/utils/Countdown.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Errors.h"

namespace vl {

namespace {

// While an AI job of what the user looks at still runs, look again sooner than a full cycle.
constexpr Duration runningJobRecheck = std::chrono::seconds(60);

} // namespace

std::optional<AiVariant> AppState::_targetVariant() const {
    if (aiUpsample) {
        return AiVariant::upsample;
    }
    if (aiAspectFill) {
        return AiVariant::fill;
    }
    return std::nullopt;
}

QCoro::Task<void> AppState::toggleWallpaper() {
    if (wallpaperActive) {
        _stopWallpaperDaemon();
        co_return;
    }
    if (!selected()) {
        co_return;
    }
    busy = true;
    _notify();
    std::optional<QString> failure;
    try {
        co_await _applyWallpaperForCurrent();
    } catch (const std::exception& e) {
        failure = printedForm(e);
    }
    if (failure) {
        status = QStringLiteral("Could not set wallpaper: ") + *failure;
    } else {
        _startWallpaperDaemon();
    }
    busy = false;
    _notify();
}

void AppState::_stopWallpaperDaemon() {
    wallpaperActive = false;
    _saveState();
    if (refreshTimer) {
        refreshTimer->cancel();
        refreshTimer.reset();
    }
    nextRefreshAt.reset();
    if (countdownTimer) {
        countdownTimer->cancel();
        countdownTimer.reset();
    }
    status = QStringLiteral("Wallpaper mode stopped");
    _notify();
}

QCoro::Task<void> AppState::_tick() {
    try {
        const auto webcam = selected();
        const auto target = _targetVariant();
        if (!webcam || !target) {
            co_await _applyWallpaperForCurrent();
            _scheduleNextRefresh();
        } else if (aiJobs.contains(_nodeKey(AiVariant::fill)) ||
                   aiJobs.contains(_nodeKey(AiVariant::upsample))) {
            _scheduleNextRefresh(runningJobRecheck);
        } else {
            // The job's end arms the next refresh; until then the countdown stands at zero.
            _startNode(*webcam, AiVariant::fill);
        }
    } catch (const std::exception& e) {
        status = QStringLiteral("Wallpaper refresh failed: ") + printedForm(e);
        _scheduleNextRefresh();
    }
    _notify();
}

QCoro::Task<void> AppState::_applyWallpaperForCurrent() {
    const auto webcam = selected();
    if (!webcam) {
        co_return;
    }
    const int index = selectedIndex;
    const quint64 sequence = ++_appliesStarted;
    const QString name = webcam->displayName();
    const auto target = _targetVariant();
    // A slow apply may end after the user picked another location; its picture must not turn up
    // in that location's preview, where a crop drag would put it on the desktop.
    const auto showIfStillSelected = [this, index](const QString& file) {
        if (selectedIndex == index) {
            previewFile = file;
        }
    };
    if (!target) {
        // The last apply started wins: once the user has gone on to another location and a later
        // apply has started, this picture is not worth a download (shared, it still comes).
        const ImageCache::Wanted wanted = [this, index, sequence] {
            return selectedIndex == index || sequence == _appliesStarted;
        };
        QString file;
        try {
            // Outside the turn: a slow webcam delays nothing but its own apply.
            file = co_await imageCache->getOrDownload(*webcam, true, wanted);
        } catch (const DownloadAbandoned&) {
            // Overtaken, like an apply that finds a later one handed over already: it sets nothing.
            co_return;
        }
        // Named, not a temporary: GCC 12 destroys some temporaries of a co_await expression twice.
        const std::function<QString()> picture = [&] {
            showIfStillSelected(file);
            return file;
        };
        const bool set = co_await _handOver(sequence, picture);
        if (set) {
            status = QStringLiteral("Wallpaper active: ") + name;
        }
        co_return;
    }
    const QString result = _variantFile(*webcam, *target);
    if (!result.isEmpty() && QFile::exists(result)) {
        const std::function<QString()> picture = [&] {
            showIfStillSelected(result);
            return result;
        };
        const bool set = co_await _handOver(sequence, picture);
        if (set) {
            status = QStringLiteral("Wallpaper active: ") + name;
        }
        co_return;
    }
    status = QStringLiteral("Wallpaper active (waiting for AI...): ") + name;
    if (!variantDebounce || !variantDebounce->isActive()) {
        _kickoffVariant();
    }
}

QCoro::Task<bool> AppState::_handOver(quint64 sequence, std::function<QString()> picture) {
    const auto turn = co_await _applyQueue.turn();
    if (sequence < _lastHandedOver) {
        co_return false;
    }
    const QString file = picture();
    if (file.isEmpty()) {
        co_return false;
    }
    const QString cropped = co_await _cropForWallpaper(file);
    co_await WallpaperService::apply(cropped);
    _lastHandedOver = sequence;
    co_return true;
}

QCoro::Task<QString> AppState::_cropForWallpaper(QString file) {
    const auto size = co_await ImageSizeReader::tryReadSize(file);
    if (!size) {
        co_return file;
    }
    const QSizeF monitor = monitors.at(monitorIndex);
    const QPointF center = cropCenter(monitorIndex);
    const CropRect rect = CropService::rect(monitor.width() / monitor.height(), center.x() * size->width,
                                            center.y() * size->height, size->width, size->height);
    if (rect.isFullFrame(size->width, size->height)) {
        // Handed over as it is: re-encoding would only cost quality and time.
        co_return file;
    }
    const QString cropped = AppPaths::file(QStringLiteral("vistaloom-cropped.jpg"));
    co_await CropService::cropFile(file, cropped, rect);
    co_return cropped;
}

std::optional<QString> AppState::nextRefreshLabel() const {
    if (!wallpaperActive || !nextRefreshAt) {
        return std::nullopt;
    }
    return formatCountdown(remainingUntil(*nextRefreshAt, _clock.now()));
}

} // namespace vl
