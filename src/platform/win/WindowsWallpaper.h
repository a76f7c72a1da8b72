#pragma once

#include <functional>
#include <string>

namespace vl::win {

// SystemParametersInfoW as bound from user32: result; action, parameter, the path's UTF-16 units,
// flags. __stdcall is what Win32 uses on 32-bit x86 and is ignored on x64.
using SystemParametersInfoWFunction = int(__stdcall*)(unsigned int, unsigned int, wchar_t*, unsigned int);

// Binds SystemParametersInfoW from "user32.dll"; fails with SystemFailure.
SystemParametersInfoWFunction bindSystemParametersInfoW();

// The desktop wallpaper through user32. The function is bound on first use and kept; a bind that
// fails is tried again by the next call.
class WindowsWallpaper {
public:
    using Binder = std::function<SystemParametersInfoWFunction()>;

    explicit WindowsWallpaper(Binder binder = bindSystemParametersInfoW)
        : _binder(std::move(binder)) {}

    // Makes the picture at the full UTF-8 path the wallpaper of every monitor in the user's current
    // position style, saved in the profile and announced to every top-level window. Fails with
    // StateFailure "SystemParametersInfoW failed to set wallpaper" when Windows refuses it, and
    // with SystemFailure when the path is not valid UTF-8 or user32 cannot be bound.
    void set(const std::string& path);

    // The program's own, whose binding lives as long as the process.
    static WindowsWallpaper& process();

private:
    Binder _binder;
    SystemParametersInfoWFunction _systemParametersInfoW = nullptr;
};

} // namespace vl::win
