#include "platform/win/WindowOwner.h"

namespace vl::win {

DWORD windowOwner(HWND window) {
    DWORD process = 0;
    // A handle that names no window leaves the id at 0 and returns 0 for the thread.
    if (window == nullptr || GetWindowThreadProcessId(window, &process) == 0) {
        return 0;
    }
    return process;
}

} // namespace vl::win
