#include "ui/shell/AppShell.h"

#include <cstdio>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "core/utils/PackagedAssets.h"
#include "platform/SystemTheme.h"
#include "support/Errors.h"
#include "support/Spawn.h"
#include "system/SingleInstanceService.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/VistaloomApp.h"
#include "ui/shell/WindowPlacement.h"

namespace vl {

namespace {

constexpr QSize startSize(1100, 720);
constexpr QSize minimumSize(450, 500);

const char* const trayFlags[] = {"--tray", "--hidden", "--minimized", "-tray", "-m"};

} // namespace

void emptyDecodedImageCache() {
    QPixmapCache::clear();
}

// Keeps `_windowVisible` in step with what the window really does.
class AppShell::WindowListener : public QObject {
public:
    WindowListener(AppShell& shell, MainWindow& window) {
        connect(&window, &MainWindow::shown, this, [&shell] { shell._windowVisible.set(true); });
        connect(&window, &MainWindow::restored, this, [&shell] { shell._windowVisible.set(true); });
        connect(&window, &MainWindow::hidden, this, [&shell] {
            shell._windowVisible.set(false);
            emptyDecodedImageCache();
        });
        connect(&window, &MainWindow::closeRequested, this, [&shell, &window] {
            shell._windowVisible.set(false);
            window.hide();
            emptyDecodedImageCache();
        });
    }
};

// A left click on the icon brings the window back; the menu's items run their action.
class AppShell::TrayListener : public QObject {
public:
    TrayListener(AppShell& shell, QSystemTrayIcon& tray, QMenu& menu) {
        connect(&tray, &QSystemTrayIcon::activated, this, [&shell](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) {
                spawn(shell._bringToForeground());
            }
        });
        // Queued: "Exit" deletes the tray icon and the window, which must not happen inside
        // the menu's own signal.
        connect(
            &menu, &QMenu::triggered, this,
            [&shell](QAction* action) { spawn(shell._menuItem(action->data().toString())); },
            Qt::QueuedConnection);
    }
};

AppShell::AppShell(MainWindow& window, ShellOptions options)
    : holder(options.stateFactory ? options.stateFactory : AppStateHolder::production())
    , _options(std::move(options))
    , _window(&window) {}

AppShell::~AppShell() {
    // Qt deletes the menu items it made for a tray's platform menu (the D-Bus one) only when
    // their actions leave the menu, not when the menu itself goes: take the actions out first.
    if (_menu) {
        _menu->clear();
    }
}

MainWindow* AppShell::window() const {
    return _window;
}

VistaloomApp* AppShell::root() const {
    return _root;
}

QSystemTrayIcon* AppShell::tray() const {
    return _tray;
}

QMenu* AppShell::trayMenu() const {
    return _menu.get();
}

SingleInstanceService& AppShell::_guard() {
    return _options.guard ? *_options.guard : SingleInstanceService::instance();
}

bool AppShell::_isTrayArg(const QStringList& args) {
    for (const QString& arg : args) {
        for (const char* flag : trayFlags) {
            if (arg == QLatin1String(flag)) {
                return true;
            }
        }
    }
    return false;
}

QString AppShell::trayIconPath() {
    return QDir::toNativeSeparators(
        QDir::cleanPath(PackagedAssets::path(QStringLiteral("assets/tray-icon.ico"))));
}

QCoro::Task<void> AppShell::main(QStringList args) {
    QPointer<AppShell> self(this);
    const bool startHidden = _isTrayArg(args);
    _windowVisible.set(!startHidden);

    // The guard is released before the shell goes ("Exit", or the end of the loop), so the
    // callback never outlives it. Named first: scripts/check-coroutines says why.
    const auto onActivate = [this](QStringList later) { _onActivate(std::move(later)); };
    const bool running = co_await _guard().acquire(args, onActivate);
    if (!self) {
        co_return;
    }
    if (!running) {
        // Another instance was told of this start; nothing of ours may appear.
        if (_options.endProcess) {
            _options.endProcess(0);
        } else {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
        co_return;
    }

    co_await _initWindowAndTray(startHidden);
    if (!self || !_window) {
        co_return;
    }

    auto theme = _options.systemTheme ? _options.systemTheme() : SystemTheme::create();
    _root = new VistaloomApp(_windowVisible, holder, std::move(theme));
    _window->setContent(_root);
}

QCoro::Task<void> AppShell::_initWindowAndTray(bool startHidden) {
    if (!_window) {
        throw StateError(QStringLiteral("the main window is gone"));
    }
    _applyStartOptions(startHidden);
    _windowListener = std::make_unique<WindowListener>(*this, *_window);
    try {
        co_await _initTray();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tray init failed: %s\n", printedForm(e).toUtf8().constData());
        std::fflush(stderr);
    }
}

void AppShell::_applyStartOptions(bool startHidden) {
    MainWindow& window = *_window;
    window.resize(startSize);
    // Centre the outer rectangle: the frame counts where the platform knows it already.
    const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    const QSize outer = startSize.grownBy(frame);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        window.move(centredPosition(screen->availableGeometry(), outer));
    }
    window.setMinimumSize(minimumSize);
    window.setWindowTitle(QStringLiteral("Vistaloom"));

    if (startHidden) {
        _windowVisible.set(false);
        window.hide();
    } else {
        _windowVisible.set(true);
        window.show();
        window.raise();
        window.activateWindow();
    }
}

QCoro::Task<void> AppShell::_initTray() {
    const QString path = trayIconPath();
    QImageReader reader(path);
    QIcon icon;
    do {
        const QImage image = reader.read();
        if (image.isNull()) {
            if (icon.isNull()) {
                throw IoError(path + QStringLiteral(": ") + reader.errorString());
            }
            break;
        }
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());

    _tray = new QSystemTrayIcon(this);
    _tray->setIcon(icon);
    _tray->show();

    _tray->setToolTip(QStringLiteral("Vistaloom"));

    _menu = std::make_unique<QMenu>();
    _menu->addAction(QStringLiteral("Show"))->setData(QStringLiteral("show"));
    _menu->addAction(QStringLiteral("Exit"))->setData(QStringLiteral("exit"));
    _tray->setContextMenu(_menu.get());

    _trayListener = std::make_unique<TrayListener>(*this, *_tray, *_menu);
    co_return;
}

QCoro::Task<void> AppShell::_bringToForeground() {
    try {
        _windowVisible.set(true);
        if (!_window) {
            throw StateError(QStringLiteral("the main window is gone"));
        }
        if (_window->isMinimized()) {
            _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
        }
        _window->show();
        _window->raise();
        _window->activateWindow();
    } catch (...) {
        // Bringing the window back is best effort; the flag already says it should be shown.
    }
    co_return;
}

void AppShell::_onActivate(QStringList args) {
    if (!_isTrayArg(args)) {
        spawn(_bringToForeground());
    }
}

QCoro::Task<void> AppShell::_menuItem(QString key) {
    QPointer<AppShell> self(this);
    if (key == QLatin1String("show")) {
        co_await _bringToForeground();
    } else if (key == QLatin1String("exit")) {
        // Release first, so a start right after this finds no running instance.
        co_await _guard().release();
        if (!self) {
            co_return;
        }
        if (_tray) {
            _tray->hide();
            _tray->deleteLater();
        }
        // The state stays as it is: nothing is saved or disposed on this way out. Destroying
        // the window is what ends the event loop.
        if (_window) {
            _window->deleteLater();
        }
    }
}

} // namespace vl
