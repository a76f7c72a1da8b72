#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "ui/shell/AppStateHolder.h"
#include "ui/shell/ObservableBool.h"

class QMenu;
class QSystemTrayIcon;

namespace vl {

class MainWindow;
class SingleInstanceService;
class SystemTheme;
class VistaloomApp;

// What the shell is built with. Empty members take the program's own: tests hand in a guard
// over their own data folder, a state on a fake clock, and an end that does not end them.
struct ShellOptions {
    SingleInstanceService* guard = nullptr;                    // the process-wide guard
    AppStateHolder::Factory stateFactory;                      // the program's wiring
    std::function<std::unique_ptr<SystemTheme>()> systemTheme; // the platform's reader
    std::function<void(int code)> endProcess;                  // ends the event loop with the code
};

// The application shell around the main window: start-up, hidden start, the single-instance
// check, the window's start options, the tray icon with its menu, and the listeners that keep
// `_windowVisible` in step with the real window. Everything runs on the UI thread.
class AppShell : public QObject {
    Q_OBJECT
public:
    explicit AppShell(MainWindow& window, ShellOptions options = {});
    ~AppShell() override;

    // Start-up with the program's arguments (UTF-8, no program path). Completes once the root
    // view is mounted, or once the process was told to end because another instance runs.
    QCoro::Task<void> main(QStringList args);

    // True when any argument is exactly one of the hidden-start flags.
    static bool _isTrayArg(const QStringList& args);
    // The tray icon file: <executable folder>/data/app_assets/assets/tray-icon.ico, cleaned,
    // with the platform's separators.
    static QString trayIconPath();

    QCoro::Task<void> _initWindowAndTray(bool startHidden);
    QCoro::Task<void> _initTray();
    // Shows, restores and focuses the window; never fails.
    QCoro::Task<void> _bringToForeground();
    // A later start's arguments, handed over by the guard.
    void _onActivate(QStringList args);

    ObservableBool _windowVisible;
    AppStateHolder holder;

    MainWindow* window() const;
    VistaloomApp* root() const;
    QSystemTrayIcon* tray() const;
    QMenu* trayMenu() const;

private:
    class WindowListener;
    class TrayListener;

    // The window's start options, then the start callback.
    void _applyStartOptions(bool startHidden);
    QCoro::Task<void> _menuItem(QString key);
    SingleInstanceService& _guard();

    ShellOptions _options;
    QPointer<MainWindow> _window;
    QPointer<VistaloomApp> _root;
    QPointer<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<WindowListener> _windowListener;
    std::unique_ptr<TrayListener> _trayListener;
};

// Drops every decoded picture the toolkit keeps, so a hidden window holds none.
void emptyDecodedImageCache();

} // namespace vl
