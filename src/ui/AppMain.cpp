#include "ui/AppMain.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QPointer>
#include <QStringList>

#include "support/Spawn.h"
#include "ui/shell/AppShell.h"
#include "ui/shell/MainWindow.h"

namespace vl {

namespace {

constexpr const char* startFailure = "Failed to create view controller.\n";

bool starting = false;
QtMessageHandler previousHandler = nullptr;

// Qt ends the process with abort() after a fatal message (no display, no platform plug-in).
// While the toolkit and the window start, that is a failure to start, not a crash: say so and
// end with 1.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler) {
        previousHandler(type, context, message);
    }
    if (type == QtFatalMsg && starting) {
        std::fputs(startFailure, stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace

int appMain(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args.append(QString::fromUtf8(argv[i]));
    }

    starting = true;
    previousHandler = qInstallMessageHandler(startupMessageHandler);

    // Qt sees only the program name: none of the user's arguments ("-platform", "-reverse")
    // may reach its own parser.
    static char programName[] = "vistaloom";
    static char* qtArgv[] = {programName, nullptr};
    static int qtArgc = 1;
    // No GL attribute here: the 3D view's web engine runs in a process of its own (map3d/), so
    // a start, hidden or shown, creates no GL context at all.
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Vistaloom"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Deleted by the shell's "Exit"; its destruction ends the loop.
    QPointer<MainWindow> window = new MainWindow;
    if (!window->openWindow(QStringLiteral("vistaloom"), QPoint(10, 10), QSize(1280, 720))) {
        std::fputs(startFailure, stderr);
        delete window;
        return 1;
    }
    window->setQuitWhenDestroyed(true);
    starting = false;

    {
        AppShell shell(*window);
        spawn(shell.main(args));
        QApplication::exec();
        // Another instance took this start over, or start-up failed: the window still stands.
        if (window) {
            window->setQuitWhenDestroyed(false);
            delete window;
        }
    }
    return 0;
}

} // namespace vl
