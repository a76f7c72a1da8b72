/*
 * Reads the user's light/dark app setting from the registry and sets the window's DWM dark-mode
 * attribute to match. isAppThemeChange picks out the messages after which the attribute should be
 * applied again.
 */
#include "platform/win/TitleBarTheme.h"

#include <cwchar>

namespace vl::win {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kImmersiveDarkMode = 20;
} // namespace

std::optional<DWORD> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

void ApplyTitleBarTheme(HWND window, SetWindowAttributeFunction setAttribute) {
    const std::optional<DWORD> light = readAppsUseLightTheme();
    if (!light) {
        return;
    }
    // For example, AppsUseLightTheme 0 gives TRUE, a dark bar; 1 or any other value gives FALSE, a
    // light one.
    const BOOL dark = *light == 0 ? TRUE : FALSE;
    setAttribute(window, kImmersiveDarkMode, &dark, sizeof dark);
}

bool isAppThemeChange(UINT message, LPARAM lparam) {
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED) {
        return true;
    }
    // A WM_SETTINGCHANGE may carry no name at all, so lparam is tested for zero before it is read
    // as a string.
    return message == WM_SETTINGCHANGE && lparam != 0 &&
           std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0;
}

} // namespace vl::win
