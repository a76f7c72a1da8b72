#include "platform/win/ProgramIcon.h"

#include "platform/win/WinErrors.h"

namespace vl::win {

namespace {
HICON loadIcon(HINSTANCE module, int widthMetric, int heightMetric) {
    // Loaded at the size Windows draws it, so the group's nearest image is scaled, not a 32-pixel
    // default. The window keeps the handle for the life of the process.
    HICON icon =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                      GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), 0));
    if (icon == nullptr) {
        throw SystemFailure("Cannot load the program's icon", GetLastError());
    }
    return icon;
}
} // namespace

void setProgramIcon(HWND window, HINSTANCE module) {
    HICON smallIcon = loadIcon(module, SM_CXSMICON, SM_CYSMICON);
    HICON bigIcon = loadIcon(module, SM_CXICON, SM_CYICON);
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
}

} // namespace vl::win
