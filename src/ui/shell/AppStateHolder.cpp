#include "ui/shell/AppStateHolder.h"

#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QScreen>

#include "ai/ComfyUiClients.h"
#include "core/providers/AppState.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "system/SystemCollaborators.h"

namespace vl {

namespace {

// The screens as the state's monitors, read each time the state asks.
class ScreenMonitors final : public MonitorSource {
public:
    QList<QSizeF> displays() override {
        QList<QSizeF> sizes;
        for (const QScreen* screen : QGuiApplication::screens()) {
            // The wallpaper covers the screen's pixels, not its scaled size.
            sizes.append(QSizeF(screen->geometry().size()) * screen->devicePixelRatio());
        }
        return sizes;
    }
};

// Every state made stays reachable from here until the process ends, so nothing takes the
// deliberately kept object for a leak. The list itself is never destroyed: a static vector would
// be gone by the time the leak check at exit looks.
std::vector<AppState*>& keptStates() {
    static auto* states = new std::vector<AppState*>;
    return *states;
}

} // namespace

AppStateHolder::Factory AppStateHolder::production() {
    return [] {
        AppCollaborators collaborators;
        collaborators.monitors = std::make_shared<ScreenMonitors>();
        collaborators.aiClients = std::make_shared<ComfyUiClients>(Clock::system());
        addSystemCollaborators(collaborators, Clock::system());
        return new AppState(Clock::system(), std::move(collaborators));
    };
}

AppStateHolder::AppStateHolder(Factory factory)
    : _factory(std::move(factory)) {}

AppState& AppStateHolder::read() {
    if (_state == nullptr) {
        _state = _factory();
        keptStates().push_back(_state);
        spawn(_state->init());
    }
    return *_state;
}

} // namespace vl
