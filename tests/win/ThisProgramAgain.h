#pragma once

#include <string>

#include <windows.h>

namespace vl::win {

// Starts this test program again as a second process, with `variable` set to `value` in its
// environment only; the second process sees the variable before any test runs and does its one
// job. Gives the process (hProcess null when it could not start); the caller closes its handles.
inline PROCESS_INFORMATION startThisProgramAgain(const wchar_t* variable, const std::wstring& value) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    SetEnvironmentVariableW(variable, value.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        process = {};
    }
    SetEnvironmentVariableW(variable, nullptr);
    return process;
}

} // namespace vl::win
