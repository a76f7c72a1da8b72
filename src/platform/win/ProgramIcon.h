#pragma once

#include <windows.h>

namespace vl::win {

// The program's icon: group 101 in vistaloom.exe's resources.
constexpr WORD kProgramIconId = 101;

// Gives the window the program's icon from the module's resources, in the small size (title bar)
// and the large one (task switcher). Fails with SystemFailure when the module has no such icon.
void setProgramIcon(HWND window, HINSTANCE module);

} // namespace vl::win
