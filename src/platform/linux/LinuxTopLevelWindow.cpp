#include "platform/TopLevelWindow.h"

namespace vl {

void prepareTopLevelWindow(quintptr) {}

} // namespace vl
