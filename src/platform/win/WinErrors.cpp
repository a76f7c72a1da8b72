/*
 * Turns Win32 error codes into UTF-8 text for SystemFailure, whose message joins what was tried,
 * ": " and that text. The error keeps the code for callers.
 */
#include "platform/win/WinErrors.h"

#include <windows.h>

#include "platform/win/WinStrings.h"

namespace vl::win {

SystemFailure::SystemFailure(const std::string& what, unsigned long code)
    : std::runtime_error(what + ": " + systemMessage(code))
    , _code(code) {}

std::string systemMessage(unsigned long code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, Windows allocates the text itself and stores its
    // pointer in text, which is why LocalFree follows.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "Windows error " + std::to_string(code);
    }
    std::wstring message(text, length);
    LocalFree(text);
    // Trailing CR, LF and spaces are stripped, so "Access is denied.\r\n" becomes "Access is
    // denied." and fits after the colon on one line.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    // A message that cannot be converted is still better shown by its code than not at all.
    try {
        return toUtf8(message);
    } catch (const std::exception&) {
        return "Windows error " + std::to_string(code);
    }
}

} // namespace vl::win
