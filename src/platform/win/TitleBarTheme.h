#pragma once

#include <optional>

#include <windows.h>

#include <dwmapi.h>

namespace vl::win {

// The user's light/dark choice for apps (Settings, Personalisation, Colours): the DWORD
// "AppsUseLightTheme" under HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Themes\Personalize". 0 means dark, any other value
// light. None when the value is missing or is not a DWORD.
std::optional<DWORD> readAppsUseLightTheme();

// DwmSetWindowAttribute's shape, so tests can see the call that Wine's DWM would swallow.
using SetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// Makes the window's title bar dark exactly when the user's app setting is dark (0) and light
// for any other value; changes nothing when the setting cannot be read. Windows versions that
// know no dark title bar refuse the attribute, which is harmless, so the result is not checked.
void ApplyTitleBarTheme(HWND window, SetWindowAttributeFunction setAttribute = DwmSetWindowAttribute);

// Whether a message to a top-level window says the app setting may have changed: DWM's
// colourisation notice, or the setting-change broadcast that switching between light and dark
// sends ("ImmersiveColorSet").
bool isAppThemeChange(UINT message, LPARAM lparam);

} // namespace vl::win
