#include "platform/win/WindowsWallpaper.h"

#include <windows.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinLibrary.h"
#include "platform/win/WinStrings.h"

namespace vl::win {

SystemParametersInfoWFunction bindSystemParametersInfoW() {
    return functionAs<SystemParametersInfoWFunction>(
        bindLibraryFunction("user32.dll", "SystemParametersInfoW"));
}

WindowsWallpaper& WindowsWallpaper::process() {
    static WindowsWallpaper wallpaper;
    return wallpaper;
}

void WindowsWallpaper::set(const std::string& path) {
    if (_systemParametersInfoW == nullptr) {
        // Assigned only once the bind worked, so a failure here leaves the next call to try again.
        _systemParametersInfoW = _binder();
    }
    // The string owns a NUL-ended buffer that Windows may read through a non-const pointer; it is
    // freed on every way out of here.
    std::wstring buffer = toWide(path);
    const int result = _systemParametersInfoW(SPI_SETDESKWALLPAPER, 0, buffer.data(),
                                              SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE);
    if (result == 0) {
        throw StateFailure("SystemParametersInfoW failed to set wallpaper");
    }
}

} // namespace vl::win
