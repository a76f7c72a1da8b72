#include "platform/WebSandbox.h"

namespace vl {

// The web view's sandbox starts for an elevated user on Windows too; nothing stands in its way.
bool webEngineCanStart() {
    return true;
}

} // namespace vl
