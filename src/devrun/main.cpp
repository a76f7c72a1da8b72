// Development runner: starts the application state headless, as the window will, and prints
// every change of its status line, so start-up can be watched before the window exists.
// With --wallpaper it switches wallpaper mode on and keeps running, refreshing the desktop;
// without it the desktop is never touched, even when the saved state asks for wallpaper mode.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QTimer>

#ifdef VL_DEVRUN_HAS_GUI
#include <QGuiApplication>
#include <QScreen>
#endif

#include "ai/ComfyUiClients.h"
#include "core/providers/AppState.h"
#include "core/services/WallpaperService.h"
#include "platform/WallpaperSetter.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "system/SystemCollaborators.h"

namespace {

void print(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// A GUI application needs a display to connect to; without one the runner stays a console
// program and the state falls back to its default monitor.
bool displayAvailable() {
#ifdef VL_DEVRUN_HAS_GUI
#ifdef Q_OS_WIN
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
#else
    return false;
#endif
}

QList<QSizeF> screenSizes() {
    QList<QSizeF> sizes;
#ifdef VL_DEVRUN_HAS_GUI
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            // The wallpaper covers the screen's pixels, not its scaled size.
            sizes.append(QSizeF(screen->size()) * screen->devicePixelRatio());
        }
    }
#endif
    return sizes;
}

// Stands in for the desktop when the runner was not asked to change it.
class PrintingSetter final : public vl::WallpaperSetter {
public:
    void setWallpaper(const QString& path) override { print("(desktop left alone; would set " + path + ")"); }
};

QCoro::Task<void> run(vl::AppState* state, bool wallpaper) {
    co_await state->init();
    if (wallpaper && !state->wallpaperActive) {
        co_await state->toggleWallpaper();
    }
    // Let the work that start-up left running (preview, cache warming) finish before leaving;
    // in wallpaper mode stay for the refreshes until interrupted.
    while (vl::spawnedRunning() > 0 || (wallpaper && state->wallpaperActive)) {
        co_await vl::Clock::system().sleep(std::chrono::milliseconds(100));
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
#ifdef VL_DEVRUN_HAS_GUI
    if (displayAvailable()) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
#endif
    if (!app) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    bool wallpaper = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wallpaper") == 0) {
            wallpaper = true;
        }
    }
    PrintingSetter printingSetter;
    std::optional<vl::WallpaperService::SetterOverride> leaveDesktopAlone;
    if (!wallpaper) {
        leaveDesktopAlone.emplace(printingSetter);
    }

    vl::AppCollaborators collaborators;
    collaborators.monitors = std::make_shared<vl::FixedMonitors>(screenSizes());
    collaborators.aiClients = std::make_shared<vl::ComfyUiClients>(vl::Clock::system());
    vl::addSystemCollaborators(collaborators, vl::Clock::system());
    vl::AppState state(vl::Clock::system(), std::move(collaborators));

    QString shown = state.status;
    print(shown);
    QObject::connect(&state, &vl::AppState::changed, [&state, &shown] {
        if (state.status != shown) {
            shown = state.status;
            print(shown);
        }
    });

    // Held here rather than spawned: the runner waits for the spawned tasks to end and must not
    // count itself among them, or a start-up that left work running would never let it quit.
    std::optional<QCoro::Task<void>> runner;
    QTimer::singleShot(0, [&state, &runner, wallpaper] { runner.emplace(run(&state, wallpaper)); });
    const int code = QCoreApplication::exec();
    state.dispose();
    return code;
}
