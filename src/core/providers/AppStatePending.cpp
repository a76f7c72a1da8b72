// Operations of the state that arrive with wallpaper mode and the preview. Until each is built
// it does nothing, so start-up can already call it in its place and tests can stand in for it.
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

} // namespace vl
