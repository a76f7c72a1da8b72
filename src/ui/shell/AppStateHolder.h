#pragma once

#include <functional>

namespace vl {

class AppState;

// Holds the one application state. The first read creates it and starts its start-up without
// waiting; every later read gives the same object. The state is never deleted: its suspended
// tasks and timers hold it until the process ends.
class AppStateHolder {
public:
    // Makes the state; the holder takes it over and never deletes it.
    using Factory = std::function<AppState*()>;

    // The program's own wiring: the system clock, the system services, the AI server client
    // and the screens as monitors.
    static Factory production();

    explicit AppStateHolder(Factory factory = production());

    AppState& read();
    // The state when it was created already, else null.
    AppState* existing() const { return _state; }

private:
    Factory _factory;
    AppState* _state = nullptr;
};

} // namespace vl
