#include "ui/AppMain.h"

#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "ai/ComfyUiClients.h"
#include "core/providers/AppState.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "system/SystemCollaborators.h"
#include "ui/screens/HomeScreen.h"

namespace vl {

namespace {

QList<QSizeF> screenSizes() {
    QList<QSizeF> sizes;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The wallpaper covers the screen's pixels, not its scaled size.
        sizes.append(QSizeF(screen->size()) * screen->devicePixelRatio());
    }
    return sizes;
}

} // namespace

int appMain(int argc, const char* const* argv) {
    (void)argc;
    (void)argv;
    // Qt sees only the program name: none of the user's arguments may reach its own parser.
    static char programName[] = "vistaloom";
    static char* qtArgv[] = {programName, nullptr};
    static int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Vistaloom"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppCollaborators collaborators;
    collaborators.monitors = std::make_shared<FixedMonitors>(screenSizes());
    collaborators.aiClients = std::make_shared<ComfyUiClients>(Clock::system());
    addSystemCollaborators(collaborators, Clock::system());
    // Never deleted: its suspended tasks hold it until the process ends.
    auto* state = new AppState(Clock::system(), std::move(collaborators));
    spawn(state->init());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Vistaloom"));
    window.resize(1100, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomeScreen(*state, &window));
    window.show();
    return QApplication::exec();
}

} // namespace vl
