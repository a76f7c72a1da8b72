#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;

namespace vl {

class AppState;
class ConfirmOverlay;
class PillButton;

// The settings screen; it replaces the whole home screen while open. The two fields are taken
// from the state once, when the screen is built, and stored only by "Save Settings"; the
// switches and the update buttons act on the state at once. Everything else is read from the
// state at each of its notifications.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(AppState& state, std::function<void()> onClose, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // "Last checked" text of a local time: year-MM-dd hh:mm with the year as a plain number.
    static QString _formatDateTime(const QDateTime& time);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _handleClose();
    QCoro::Task<void> _testComfyConnection();
    QCoro::Task<void> _saveSettings();
    QCoro::Task<void> _checkForUpdates();
    void _installUpdate();
    // One line of the updates card: a muted label, 8 px, then the value over the rest.
    QWidget* _infoLine(const QString& label, QLabel** value);

    void _build();
    QWidget* _buildTopBar();
    QFrame* _buildComfyCard(QWidget* column);
    QFrame* _buildMapsCard(QWidget* column);
    QFrame* _buildStartupCard(QWidget* column);
    QFrame* _buildUpdatesCard(QWidget* column);
    QHBoxLayout* _buildActions(QWidget* column);
    void _refresh();
    void _showSavedNotice();
    void _spinStep();

    AppState& _state;
    std::function<void()> _onClose;

    // View state, alive as long as the screen.
    QLineEdit* _comfyUrlController = nullptr;
    QLineEdit* _mapsKeyController = nullptr;
    bool _testing = false;
    std::optional<QString> _testResult;
    std::optional<QString> _testError;
    bool _saving = false;

    QPointer<ConfirmOverlay> _dialog;
    QShortcut* _escape = nullptr;

    PillButton* _testButton = nullptr;
    QFrame* _testResultBox = nullptr;
    QLabel* _testResultText = nullptr;
    QFrame* _testErrorBox = nullptr;
    QLabel* _testErrorText = nullptr;
    QAbstractButton* _runAtStartupSwitch = nullptr;
    QLabel* _updatesDescription = nullptr;
    QLabel* _lastChecked = nullptr;
    QFrame* _updateAvailableBox = nullptr;
    QLabel* _updateAvailableText = nullptr;
    QFrame* _updateErrorBox = nullptr;
    QLabel* _updateErrorText = nullptr;
    QLabel* _updateStatus = nullptr;
    PillButton* _checkButton = nullptr;
    PillButton* _updateButton = nullptr;
    QAbstractButton* _updatesSwitch = nullptr;
    PillButton* _saveButton = nullptr;

    // Turns the small rings that busy buttons show in place of their icons.
    QTimer _spinTimer;
    int _spinPhase = 0;
};

} // namespace vl
