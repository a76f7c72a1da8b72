// The AI jobs of the state: the two switches, the plan that picks the job to start, the job keys,
// running one job from its input to its result, and the values the screens read about them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "core/models/AiPlan.h"
#include "core/providers/AppState.h"
#include "core/services/WallpaperService.h"
#include "core/utils/AppPaths.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Errors.h"
#include "support/Spawn.h"

namespace vl {

namespace {

using namespace std::chrono_literals;

// Several clicks on the check boxes in a row should start one job, for what is current after the
// last of them, not one job per click.
constexpr Duration variantWait = 5s;
// How often screens are told to redraw AI progress while any job runs.
constexpr Duration progressInterval = 1s;

// The long side asked for upsample, and for fill when the input's size cannot be read; every side
// is then kept within smallestSide..largestSide.
constexpr int upsampleLongSide = 3840;
constexpr int fillLongSideUnknown = 1920;
constexpr int smallestSide = 512;
constexpr int largestSide = 3840;

// Rounds to the nearest multiple of 8 and clamps to 512..3840; for example 1080 stays 1080, 1075
// becomes 1072, 300 becomes 512 and 5000 becomes 3840.
int sideFor(double side) {
    // Clamped while still a double: a picture header may claim sides far beyond int.
    const double rounded = std::round(side / 8.0) * 8.0;
    return static_cast<int>(std::clamp(rounded, double(smallestSide), double(largestSide)));
}

} // namespace

// Turning fill off also turns upsample off, since upsample takes the fill result as its input; the
// pair is saved once and the reaction runs once.
void AppState::setAiAspectFill(bool value) {
    if (value == aiAspectFill) {
        return;
    }
    if (!value && aiUpsample) {
        aiUpsample = false;
    }
    aiAspectFill = value;
    _saveState();
    _reactToVariantChange();
}

// Turning upsample on also turns fill on, which keeps upsample from ever being on alone; turning
// it off leaves fill as it was.
void AppState::setAiUpsample(bool value) {
    if (value == aiUpsample) {
        return;
    }
    aiUpsample = value;
    if (value) {
        aiAspectFill = true;
    }
    _saveState();
    _reactToVariantChange();
}

// The preview and screens update at once, but the job start waits: any pending wait is dropped and
// a new 5 s one is armed, so only the last of several quick clicks starts a job. With both
// switches off nothing is armed. In wallpaper mode the countdown restarts and the wallpaper is
// applied again for the new choice.
void AppState::_reactToVariantChange() {
    _showCurrentPreview();
    _notify();
    if (variantDebounce) {
        variantDebounce->cancel();
        variantDebounce.reset();
    }
    if (aiUpsample || aiAspectFill) {
        variantDebounce = _singleShot(variantWait, [this] {
            // Cleared first, so the member shows no pending wait while the job starts.
            variantDebounce.reset();
            _kickoffVariant();
        });
    }
    if (wallpaperActive) {
        _scheduleNextRefresh();
        spawn(_applyWallpaperForCurrent());
    }
}

// Records, for each variant, whether its result file exists for the chosen monitor and whether its
// job runs, and lets AiPlan pick the variants to start for the target; _startNode checks each
// start again against a running key.
void AppState::_kickoffVariant() {
    const auto webcam = selected();
    const auto target = _targetVariant();
    if (!webcam || !target) {
        return;
    }
    AiPlan::Flags present;
    AiPlan::Flags running;
    for (const AiVariant variant : {AiVariant::fill, AiVariant::upsample}) {
        present.insertOrAssign(variant, QFile::exists(_variantFile(*webcam, variant)));
        running.insertOrAssign(variant, aiJobs.contains(_nodeKey(variant)));
    }
    for (const AiVariant variant : AiPlan::startNodes(present, running, *target)) {
        _startNode(*webcam, variant);
    }
}

// Selection 3 and monitor 1 give "3:" + the variant's printed form + ":1"; the key holds the
// catalogue index, not the uri, so a job keeps the index at which it started.
QString AppState::_jobKey(int selectionIndex, AiVariant variant, int monitorIndex) {
    return QString::number(selectionIndex) + u':' + printedForm(variant) + u':' +
           QString::number(monitorIndex);
}

QString AppState::_nodeKey(AiVariant variant) const {
    return _jobKey(selectedIndex, variant, monitorIndex);
}

// Matches only the leading selection index and the trailing monitor index, so every variant of the
// current location and monitor counts. The colons matter: selection 1 does not match a key that
// starts with "12:".
bool AppState::_isCurrentKey(const QString& key) const {
    return key.startsWith(QString::number(selectedIndex) + u':') &&
           key.endsWith(u':' + QString::number(monitorIndex));
}

// The first match in aiJobs' iteration order is the answer.
std::optional<QString> AppState::_currentGenKey() const {
    for (const auto& [key, job] : aiJobs) {
        if (_isCurrentKey(key)) {
            return key;
        }
    }
    return std::nullopt;
}

// One file per location, variant and monitor under ai/, ending in -m<monitor>.jpg, so results for
// monitors of different shapes never overwrite each other.
QString AppState::_variantFileFor(const Webcam& webcam, AiVariant variant, int monitorIndex) {
    return AppPaths::file(QStringLiteral("ai/") + webcam.fileName() + u'-' + aiVariantName(variant) +
                          QStringLiteral("-m") + QString::number(monitorIndex) + QStringLiteral(".jpg"));
}

QString AppState::_variantFile(Webcam webcam, AiVariant variant) const {
    return _variantFileFor(webcam, variant, monitorIndex);
}

void AppState::_startNode(Webcam webcam, AiVariant variant) {
    _startNode(std::move(webcam), variant, selectedIndex, monitorIndex);
}

// A second start for a running key, or any start after dispose, does nothing. The key's old queue
// position and error are cleared, so screens show nothing left over from an earlier run.
void AppState::_startNode(Webcam webcam, AiVariant variant, int selectionIndex, int monitorIndex) {
    const QString key = _jobKey(selectionIndex, variant, monitorIndex);
    if (aiJobs.contains(key) || _disposed) {
        return;
    }
    spawn(_usageEvents->event(QStringLiteral("ai_") + aiVariantName(variant)));
    const QString output = _variantFileFor(webcam, variant, monitorIndex);
    aiQueuePositions.erase(key);
    aiErrors.erase(key);
    aiStartedAt.insertOrAssign(key, _clock.now());
    // One progress timer serves all jobs; it drops itself at the first tick that finds no job
    // left.
    if (!aiProgressTimer) {
        aiProgressTimer = _periodic(progressInterval, [this] {
            if (aiJobs.empty()) {
                aiProgressTimer.reset();
                return;
            }
            _notify();
        });
    }
    _notify();
    const AiJob job{webcam, variant, selectionIndex, monitorIndex, output};
    // Entered before the job's first step runs, so that its end, however early, finds it.
    aiJobs.insertOrAssign(key, job);
    spawn(_runGeneration(key, job));
}

// However the job ends, it is removed from aiJobs, aiStartedAt and aiQueuePositions at the end.
// Any std::exception becomes an entry in aiErrors and, while the job is current, the status line.
QCoro::Task<void> AppState::_runGeneration(QString key, AiJob job) {
    const Webcam webcam = job.webcam;
    const AiVariant variant = job.variant;
    const QString name = webcam.displayName();
    const QString variantName = aiVariantName(variant);
    std::optional<QString> failure;
    try {
        QString input;
        if (variant == AiVariant::fill) {
            // A job runs to its end whatever the user does meanwhile.
            const ImageCache::Wanted always;
            input = co_await imageCache->getOrDownload(webcam, true, always);
        } else {
            // Upsample reads the fill result for the job's own monitor, so fill for that monitor
            // must have finished first.
            input = _variantFileFor(webcam, AiVariant::fill, job.monitorIndex);
        }
        if (!QFile::exists(input)) {
            throw StateError(QStringLiteral("AI ") + variantName + QStringLiteral(" input missing: ") +
                             QDir::toNativeSeparators(input));
        }
        // When the size cannot be read, _aiTargetSize falls back to its default long side for
        // fill.
        const auto inputSize = co_await ImageSizeReader::tryReadSize(input);
        const QSize size = _aiTargetSize(inputSize, variant, job.monitorIndex);
        // The client of this moment stays with the job, whatever the settings change meanwhile.
        const std::shared_ptr<AiClient> client = comfyUi;
        if (!client) {
            throw StateError(QStringLiteral("AI not configured"));
        }
        AiGenerateOptions options;
        options.output = job.output;
        options.width = size.width();
        options.height = size.height();
        options.seed = _seedFor(webcam);
        options.filenamePrefix = _prefixFor(webcam);
        // Positions are stored for any job, but a redraw is asked for only while the job is still
        // current.
        options.onQueuePosition = [this, key](int position) {
            aiQueuePositions.insertOrAssign(key, position);
            if (_isCurrentKey(key)) {
                _notify();
            }
        };
        const Duration started = _clock.elapsed();
        co_await client->generate(input, std::move(options));
        // Timed with elapsed() rather than now(); a run under 1 ms is not recorded, so aiDurations
        // holds only positive values that aiProgress can divide by.
        const qint64 elapsedMs = (_clock.elapsed() - started).count();

        aiErrors.erase(key);
        if (elapsedMs >= 1) {
            aiDurations.insertOrAssign(variant, Duration(elapsedMs));
            _saveState();
        }

        bool handedOver = false;
        // When upsample is the target, a finished fill starts upsample for this job's own
        // selection and monitor even if the user has moved on. The fill result is then not applied
        // as wallpaper, since it is not the target.
        if (variant == AiVariant::fill && _targetVariant() == AiVariant::upsample) {
            _startNode(webcam, AiVariant::upsample, job.selectionIndex, job.monitorIndex);
            handedOver = true;
        }

        if (_isCurrentKey(key)) {
            previewFile = job.output;
            status = handedOver ? QStringLiteral("AI fill ready, upsample starting: ") + name
                                : QStringLiteral("AI ") + variantName + QStringLiteral(" ready: ") + name;
            // Only a result of the variant wanted now goes on the desktop; in wallpaper mode the
            // countdown restarts either way.
            if (wallpaperActive && _targetVariant() == variant) {
                const bool set = co_await _applyAiResult(job.output);
                if (set) {
                    status = QStringLiteral("Wallpaper active: ") + name;
                }
                _scheduleNextRefresh();
            }
        } else {
            // Nothing of an old location is shown, but wallpaper mode must not stall on it.
            if (wallpaperActive) {
                _scheduleNextRefresh();
            }
        }
    } catch (const std::exception& e) {
        failure = printedForm(e);
    }
    if (failure) {
        aiErrors.insertOrAssign(key, *failure);
        if (_isCurrentKey(key)) {
            status = QStringLiteral("AI ") + variantName + QStringLiteral(" failed: ") + *failure;
        }
        if (wallpaperActive) {
            _scheduleNextRefresh();
        }
    }
    // Removed only after the result is handled, so aiWorking and the progress timer see the job
    // until this point.
    aiJobs.erase(key);
    aiStartedAt.erase(key);
    aiQueuePositions.erase(key);
    if (_isCurrentKey(key)) {
        _notify();
    }
}

// Takes its sequence number before waiting for the apply queue, so applies rank by when they
// started, not by when they get their turn.
QCoro::Task<bool> AppState::_applyAiResult(QString file) {
    // In line with every other crop-and-apply, so the cropped picture is never written twice at
    // once and the apply started last stays on the desktop.
    const quint64 sequence = ++_appliesStarted;
    // Named, not a temporary: GCC 12 destroys some temporaries of a co_await expression twice.
    const std::function<QString()> picture = [file] { return file; };
    co_return co_await _handOver(sequence, picture);
}

// Keeps the monitor's aspect ratio, with the long side on the monitor's longer axis; monitorIndex
// must lie within monitors. For example, on a 1920x1080 monitor fill of a 1280x720 input asks
// 1280x720, and upsample asks 3840x2160.
QSize AppState::_aiTargetSize(std::optional<DisplaySize> input, AiVariant variant, int monitorIndex) const {
    const QSizeF monitor = monitors.at(monitorIndex);
    const double ratio = monitor.width() / monitor.height();
    double longSide = upsampleLongSide;
    if (variant == AiVariant::fill) {
        longSide = input ? std::max(input->width, input->height) : fillLongSideUnknown;
    }
    const double width = ratio >= 1.0 ? longSide : longSide * ratio;
    const double height = ratio >= 1.0 ? longSide / ratio : longSide;
    return {sideFor(width), sideFor(height)};
}

// A fixed hash of the uri's UTF-8 bytes, so a location always gets the same seed; the top bit is
// masked off to keep the seed between 0 and 2^31-1.
qint64 AppState::_seedFor(const Webcam& webcam) {
    std::uint32_t hash = 2166136261u;
    for (const char c : webcam.uri.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return static_cast<qint64>(hash & 0x7FFFFFFFu);
}

// Keeps only the ASCII letters and digits of the file name, at most 24 of them, and falls back to
// "cam" when none remain.
QString AppState::_prefixFor(const Webcam& webcam) {
    static const QRegularExpression notAlphanumeric(QStringLiteral("[^A-Za-z0-9]"));
    QString kept = webcam.fileName().remove(notAlphanumeric);
    // The server's template would read a prefix of digits as a number; "vlm_" keeps it a text.
    return QStringLiteral("vlm_") + (kept.isEmpty() ? QStringLiteral("cam") : kept.left(24));
}

bool AppState::aiWorking() const {
    return _currentGenKey().has_value();
}

bool AppState::aspectFillWorking() const {
    return aiJobs.contains(_nodeKey(AiVariant::fill));
}

// True while the upsample switch is on and any current job runs, including the fill that upsample
// waits for.
bool AppState::upsampleWorking() const {
    return aiUpsample && _currentGenKey().has_value();
}

// Finds the variant of the current key, then divides the wall time since its start by that
// variant's last measured duration; 90 s into a fill last measured at 180 s gives 0.5. The cap of
// 0.95 means a run slower than the last one never shows as finished.
std::optional<double> AppState::aiProgress() const {
    const auto key = _currentGenKey();
    if (!key) {
        return std::nullopt;
    }
    const QDateTime* start = aiStartedAt.find(*key);
    if (!start) {
        return std::nullopt;
    }
    std::optional<AiVariant> variant;
    for (const AiVariant v : {AiVariant::fill, AiVariant::upsample}) {
        if (_nodeKey(v) == *key) {
            variant = v;
            break;
        }
    }
    if (!variant) {
        return std::nullopt;
    }
    const Duration* expected = aiDurations.find(*variant);
    if (!expected || expected->count() <= 0) {
        return std::nullopt;
    }
    const qint64 elapsed = start->msecsTo(_clock.now());
    return std::clamp(static_cast<double>(elapsed) / static_cast<double>(expected->count()), 0.0, 0.95);
}

// Positions come only from the client's callback, so a job for which none has been reported gives
// none.
std::optional<int> AppState::aiQueuePosition() const {
    const auto key = _currentGenKey();
    if (!key) {
        return std::nullopt;
    }
    const auto* position = aiQueuePositions.find(*key);
    return position ? *position : std::nullopt;
}

// Errors show only while their switch is on, so turning the switch off hides a past failure;
// upsampleError follows the same rule.
std::optional<QString> AppState::aspectFillError() const {
    if (!aiAspectFill) {
        return std::nullopt;
    }
    const QString* error = aiErrors.find(_nodeKey(AiVariant::fill));
    return error ? std::optional<QString>(*error) : std::nullopt;
}

std::optional<QString> AppState::upsampleError() const {
    if (!aiUpsample) {
        return std::nullopt;
    }
    const QString* error = aiErrors.find(_nodeKey(AiVariant::upsample));
    return error ? std::optional<QString>(*error) : std::nullopt;
}

} // namespace vl
