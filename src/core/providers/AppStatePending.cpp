// Operations of the state that arrive with wallpaper mode, the preview, the AI jobs and the
// update checks. Until each is built it does nothing, so start-up can already call it in its
// place and tests can stand in for it.
#include "core/providers/AppState.h"

namespace vl {

QCoro::Task<void> AppState::_tick() {
    co_return;
}

QCoro::Task<void> AppState::_applyWallpaperForCurrent() {
    co_return;
}

void AppState::_showCurrentPreview() {}

QCoro::Task<void> AppState::refreshPreview() {
    co_return;
}

void AppState::_kickoffVariant() {}

QCoro::Task<void> AppState::checkForUpdates() {
    co_return;
}

void AppState::_startUpdateTimer() {}

} // namespace vl
