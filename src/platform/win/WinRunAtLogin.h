#pragma once

#include <string>
#include <vector>

namespace vl::win {

// The current user's start-up programs: a REG_SZ value in HKCU\...\CurrentVersion\Run holding the
// command line, and a REG_BINARY value of the same name in ...\Explorer\StartupApproved\Run whose
// first byte has bit 0 set when the user switched the entry off in the system's start-up list.
// Texts are UTF-8; failures are SystemFailure with Windows' own text.

inline constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* approvedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The command line Windows runs: the executable in double quotes (unquoted, a path with blanks
// is split at the first blank and may start another program), then the arguments, each quoted
// only when it holds a blank.
std::string runCommandLine(const std::string& executable, const std::vector<std::string>& arguments);

// Writes the Run value, then the approval value (02 and eleven zero bytes: approved).
void registerRunEntry(const std::string& name, const std::string& command);
// Deletes the Run value, then the approval value; missing ones are not an error.
void unregisterRunEntry(const std::string& name);
// True when the Run value is a string equal to the command, unit for unit, and the approval value
// is missing, not REG_BINARY, empty, or has bit 0 of its first byte clear.
bool isRunEntryEnabled(const std::string& name, const std::string& command);

} // namespace vl::win
