// Operations of the state that arrive with the AI jobs. Until each is built it does nothing, so
// start-up can already call it in its place and tests can stand in for it.
#include "core/providers/AppState.h"

namespace vl {

// No job ever runs yet, so no key is ever found among the running jobs.
QString AppState::_nodeKey(AiVariant) const {
    return {};
}

// No AI result exists yet; an empty path names no file.
QString AppState::_variantFile(Webcam, AiVariant) const {
    return {};
}

void AppState::_startNode(Webcam, AiVariant) {}

void AppState::_kickoffVariant() {}

} // namespace vl
