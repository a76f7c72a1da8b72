// The user's choices: the selected location, the monitor, the crop centres, the hovered location,
// and the picture the crop preview shows.
#include <algorithm>
#include <cmath>

#include <QFile>

#include "core/providers/AppState.h"
#include "core/services/WallpaperService.h"
#include "core/utils/AppPaths.h"
#include "support/Errors.h"
#include "support/Spawn.h"

namespace vl {

void AppState::select(int index) {
    if (index < 0 || index >= webcams.size() || index == selectedIndex) {
        return;
    }
    selectedIndex = index;
    status = QStringLiteral("Selected: ") + selected()->displayName();
    _saveState();
    // The picture already on disk shows at once; the download below may take a while.
    _showCurrentPreview();
    _notify();
    if (aiUpsample || aiAspectFill) {
        _kickoffVariant();
    }
    spawn(refreshPreview());
    if (wallpaperActive) {
        spawn(_applyWallpaperForCurrent());
    }
}

void AppState::setMonitorIndex(int index) {
    if (index < 0 || index >= monitors.size() || index == monitorIndex) {
        return;
    }
    monitorIndex = index;
    _saveState();
    _showCurrentPreview();
    _notify();
    _kickoffVariant();
    if (wallpaperActive) {
        spawn(_applyWallpaperForCurrent());
    }
}

void AppState::updateCropCenter(int monitorIndex, QPointF point) {
    const auto webcam = selected();
    // A point that is not a number (a drag over a preview of no size) would also stop every
    // later save of the state file, which cannot hold it.
    if (!webcam || !std::isfinite(point.x()) || !std::isfinite(point.y())) {
        return;
    }
    // Only memory changes while the pointer moves; the drag's end saves and applies once.
    cropCenters[webcam->uri].insertOrAssign(
        QString::number(monitorIndex),
        QPointF(std::clamp(point.x(), 0.0, 1.0), std::clamp(point.y(), 0.0, 1.0)));
    _notify();
}

void AppState::commitCropCenter() {
    _saveState();
    if (wallpaperActive) {
        spawn(_reapplyCropped());
    }
}

QCoro::Task<void> AppState::_reapplyCropped() {
    const quint64 sequence = ++_appliesStarted;
    std::optional<QString> failure;
    try {
        // The picture is chosen in the turn, once the earlier applies are through, since they may
        // replace it.
        // Named, not a temporary: GCC 12 destroys some temporaries of a co_await expression twice.
        const std::function<QString()> picture = [this] {
            const auto webcam = selected();
            QString file;
            if (!webcam) {
                return file;
            }
            if (const auto target = _targetVariant()) {
                file = _variantFile(*webcam, *target);
            } else if (previewFile) {
                file = *previewFile;
            }
            return QFile::exists(file) ? file : QString();
        };
        co_await _handOver(sequence, picture);
    } catch (const std::exception& e) {
        failure = printedForm(e);
    }
    if (failure) {
        status = QStringLiteral("Crop apply failed: ") + *failure;
        _notify();
    }
}

void AppState::setHoveredIndex(std::optional<int> index) {
    if (index == hoveredIndex) {
        return;
    }
    hoveredIndex = index;
    _notify();
}

void AppState::_showCurrentPreview() {
    const auto webcam = selected();
    if (!webcam) {
        return;
    }
    QList<AiVariant> chain;
    if (const auto target = _targetVariant()) {
        // Until the upsample is done, the fill it works on is the best there is.
        chain = *target == AiVariant::upsample ? QList{AiVariant::upsample, AiVariant::fill}
                                               : QList{AiVariant::fill};
    }
    for (const AiVariant variant : chain) {
        const QString result = _variantFile(*webcam, variant);
        if (!result.isEmpty() && QFile::exists(result)) {
            previewFile = result;
            return;
        }
    }
    const QString cached = AppPaths::file(webcam->fileName());
    if (QFile::exists(cached)) {
        previewFile = cached;
    } else {
        previewFile.reset();
    }
}

QCoro::Task<void> AppState::refreshPreview() {
    const auto webcam = selected();
    if (!webcam) {
        co_return;
    }
    const QString name = webcam->displayName();
    const int index = selectedIndex;
    // Once the user has gone on to another location, its picture is nobody's concern here; should
    // they come back while the download still runs, the new refresh shares it.
    const ImageCache::Wanted wanted = [this, index] { return selectedIndex == index; };
    std::optional<QString> failure;
    try {
        co_await imageCache->getOrDownload(*webcam, false, wanted);
        _showCurrentPreview();
        status = QStringLiteral("Preview updated: ") + name;
    } catch (const DownloadAbandoned&) {
        co_return;
    } catch (const std::exception& e) {
        failure = printedForm(e);
    }
    if (failure) {
        status = QStringLiteral("Download failed for ") + name + QStringLiteral(": ") + *failure;
    }
    _notify();
}

} // namespace vl
