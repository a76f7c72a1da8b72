#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/models/AiVariant.h"
#include "core/models/DisplaySize.h"
#include "core/models/Webcam.h"
#include "core/providers/AppCollaborators.h"
#include "core/services/AppSettings.h"
#include "support/Clock.h"
#include "support/JsonWriter.h"
#include "support/OrderedMap.h"
#include "support/SerialQueue.h"

namespace vl {

// One AI job that runs for a location, a variant and a monitor.
struct AiJob {
    Webcam webcam;
    AiVariant variant = AiVariant::fill;
    int selectionIndex = 0; // where the location stood in the catalogue when the job started
    int monitorIndex = 0;
    QString output; // the result file it writes
};

// The application's one state object. Screens read its fields and rebuild on `changed`; every
// control acts by calling one of its operations. Everything runs on the event loop.
class AppState : public QObject {
    Q_OBJECT
public:
    explicit AppState(Clock& clock, AppCollaborators collaborators = {});
    ~AppState() override;

    // Fields, each with its value before start-up.
    std::unique_ptr<PictureCache> imageCache;
    std::unique_ptr<Timer> refreshTimer;
    std::unique_ptr<Timer> countdownTimer;
    std::shared_ptr<AiClient> comfyUi;
    AppSettings settings;
    QString mapsApiKey = AppSettings::defaultMapsApiKey();
    QList<Webcam> webcams;
    int selectedIndex = 0;
    std::optional<QString> previewFile;
    bool wallpaperActive = false;
    bool busy = false;
    QString status = QStringLiteral("Loading webcams…");
    QList<QSizeF> monitors;
    int monitorIndex = 0;
    bool aiUpsample = false;
    bool aiAspectFill = false;
    std::optional<int> hoveredIndex;
    bool runAtStartup = false;
    std::optional<QDateTime> nextRefreshAt;
    std::unique_ptr<UpdateChecker> updateService;
    std::unique_ptr<Timer> updateTimer;
    bool updateChecking = false;
    bool updateApplying = false;
    std::optional<QDateTime> lastUpdateCheck;
    std::optional<QString> latestVersion;
    std::optional<QString> latestArtifact;
    std::optional<QString> updateError;
    std::optional<QString> updateStatus;
    OrderedMap<QString, AiJob> aiJobs;
    OrderedMap<QString, std::optional<int>> aiQueuePositions;
    OrderedMap<QString, QString> aiErrors;
    OrderedMap<QString, QDateTime> aiStartedAt;
    OrderedMap<AiVariant, Duration> aiDurations;
    std::unique_ptr<Timer> aiProgressTimer;
    std::unique_ptr<Timer> variantDebounce;
    // location uri -> monitor index in decimal -> normalised (x, y)
    OrderedMap<QString, OrderedMap<QString, QPointF>> cropCenters;

    // The clock the state runs on, for the screens' own timers.
    Clock& clock() const { return _clock; }

    // The selected location, or none while the catalogue is empty.
    std::optional<Webcam> selected() const;
    // The selected location's crop centre for a monitor; (0.5, 0.5) when none is stored.
    QPointF cropCenter(int monitorIndex) const;
    // The AI time a refresh is expected to take with the switches as they are.
    Duration combinedAiDuration() const;

    // Start-up: settings, services, monitors, catalogue, the saved state, then what that state
    // asks to resume. Nobody waits for it.
    QCoro::Task<void> init();
    // Cancels the timers and drops every listener; running tasks finish on their own.
    void dispose();

    QCoro::Task<QList<QSizeF>> _loadMonitors();
    QCoro::Task<void> _prefetchRest();

    QString _stateFile() const;
    void _saveState();
    QCoro::Task<int> _restoreState();
    int _readStateFile();
    // Takes over the members of a decoded state file; the selection index is the result.
    int _restoreFrom(const Json& root);

    // Wallpaper mode.
    QCoro::Task<void> toggleWallpaper();
    void _startWallpaperDaemon();
    void _stopWallpaperDaemon();
    void _scheduleNextRefresh(std::optional<Duration> delay = std::nullopt);
    void _startCountdownTimer();
    virtual QCoro::Task<void> _tick();
    virtual QCoro::Task<void> _applyWallpaperForCurrent();
    // The picture to hand to the desktop: the file cropped to the chosen monitor into
    // "vistaloom-cropped.jpg", or the file itself when no crop is needed or its size is unknown.
    // Callers hold a turn of `_applyQueue` around this and the apply that follows.
    QCoro::Task<QString> _cropForWallpaper(QString file);
    // In the apply queue's turn, unless an apply started after the one with this sequence number
    // has set the wallpaper already: takes the picture from `picture` (empty: nothing to set),
    // crops it and hands it to the desktop. True when it set the wallpaper.
    QCoro::Task<bool> _handOver(quint64 sequence, std::function<QString()> picture);
    // The time left until the next refresh, while one is pending in wallpaper mode.
    std::optional<QString> nextRefreshLabel() const;

    // Selection, monitors, crop centres and the preview.
    void select(int index);
    void setMonitorIndex(int index);
    void updateCropCenter(int monitorIndex, QPointF point);
    void commitCropCenter();
    QCoro::Task<void> _reapplyCropped();
    void setHoveredIndex(std::optional<int> index);
    virtual void _showCurrentPreview();
    virtual QCoro::Task<void> refreshPreview();

    // The AI jobs: the two switches, which job to start, running one, and what the screens read.
    void setAiAspectFill(bool value);
    void setAiUpsample(bool value);
    void _reactToVariantChange();
    // Starts the one job the plan asks for the selected location and monitor, if any.
    virtual void _kickoffVariant();
    // upsample when that switch is on, else fill when that one is, else none; read afresh.
    std::optional<AiVariant> _targetVariant() const;
    // The job key of a variant for the selected location and the chosen monitor.
    virtual QString _nodeKey(AiVariant variant) const;
    static QString _jobKey(int selectionIndex, AiVariant variant, int monitorIndex);
    // Whether a job key belongs to the selected location and the chosen monitor.
    bool _isCurrentKey(const QString& key) const;
    // The oldest running job's key that is current, or none.
    std::optional<QString> _currentGenKey() const;
    // The AI result file of a location and a variant for the chosen monitor (it need not exist).
    virtual QString _variantFile(Webcam webcam, AiVariant variant) const;
    static QString _variantFileFor(const Webcam& webcam, AiVariant variant, int monitorIndex);
    // Starts one AI job for a location and a variant, for the current selection and monitor or
    // for the given ones; does nothing while a job of that key runs.
    virtual void _startNode(Webcam webcam, AiVariant variant);
    void _startNode(Webcam webcam, AiVariant variant, int selectionIndex, int monitorIndex);
    // Runs one registered job to its end; never fails.
    QCoro::Task<void> _runGeneration(QString key, AiJob job);
    // Puts a finished result of the current location on the desktop; false when an apply
    // started later had set it already.
    QCoro::Task<bool> _applyAiResult(QString file);
    // The size to ask the AI server for.
    QSize _aiTargetSize(std::optional<DisplaySize> input, AiVariant variant, int monitorIndex) const;
    static qint64 _seedFor(const Webcam& webcam);
    static QString _prefixFor(const Webcam& webcam);
    bool aiWorking() const;
    bool aspectFillWorking() const;
    bool upsampleWorking() const;
    // From 0 to 0.95; none while nothing current runs or no duration was ever measured for it.
    std::optional<double> aiProgress() const;
    std::optional<int> aiQueuePosition() const;
    std::optional<QString> aspectFillError() const;
    std::optional<QString> upsampleError() const;

    // Settings, updates and run at login. A settings change takes effect only once the file
    // holds it; a failed write fails the caller and leaves everything as it was.
    QCoro::Task<void> setComfyUiServerUrl(QString url);
    QCoro::Task<void> setMapsApiKey(QString key);
    QCoro::Task<void> setUpdatesEnabled(bool on);
    // Never fails; ignored while a check runs or without an update checker.
    virtual QCoro::Task<void> checkForUpdates();
    virtual void _startUpdateTimer();
    // Never fails; the outcome shows in updateStatus and updateError.
    QCoro::Task<void> applyUpdate();
    // Never fails; a refused registration changes nothing.
    QCoro::Task<void> setRunAtStartup(bool on);
    bool hasUpdate() const;

signals:
    // The one notification: something a screen shows may have changed.
    void changed();

protected:
    void _notify();
    // Writes the whole settings file.
    virtual QCoro::Task<void> _saveSettings(AppSettings value);

    Clock& _clock;
    // Every timer of the state is armed through these; after dispose they arm nothing, so work
    // still finishing then, or a call that comes late, cannot bring a timer back.
    std::unique_ptr<Timer> _singleShot(Duration delay, std::function<void()> callback);
    std::unique_ptr<Timer> _periodic(Duration interval, std::function<void()> callback);
    // Every crop-and-apply holds a turn of this, so two of them never write the cropped picture
    // at once. Downloads stay outside it.
    SerialQueue _applyQueue;
    // Each apply numbers itself when it starts; one that ends after a later-started one has set
    // the wallpaper sets nothing, so the one started last is the one left on the desktop.
    quint64 _appliesStarted = 0;
    quint64 _lastHandedOver = 0;
    // After dispose no timer is armed and no AI job or update check starts.
    bool _disposed = false;

private:
    std::shared_ptr<UsageEvents> _usageEvents;
    std::shared_ptr<RunAtLogin> _runAtLogin;
    std::shared_ptr<AiClientFactory> _aiClients;
    std::shared_ptr<UpdateCheckerFactory> _updateCheckers;
    std::shared_ptr<MonitorSource> _monitorSource;
    // Saving waits until start-up has read the file, so nothing done before that can overwrite
    // what the previous run left.
    bool _stateRead = false;
    // Settings changes write one after another, each from the value the one before left, so
    // two quick changes never write each other's old value back.
    SerialQueue _settingsWrites;
};

} // namespace vl
