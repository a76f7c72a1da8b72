#pragma once

#include <windows.h>

namespace vl::win {

// The id of the process that created the window, or 0 when there is no such window.
DWORD windowOwner(HWND window);

} // namespace vl::win
