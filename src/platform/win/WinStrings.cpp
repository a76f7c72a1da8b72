/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls in two passes: the first call measures
 * the output in units, and the second fills a string of exactly that size. Malformed input fails
 * either pass and raises SystemFailure with Windows' error code.
 */
#include "platform/win/WinStrings.h"

#include <climits>

#include <windows.h>

#include "platform/win/WinErrors.h"

namespace vl::win {

namespace {
// Win32's conversion functions take an int length, so a text longer than INT_MAX units is refused
// before either call.
int checkedLength(size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) {
        throw SystemFailure("Cannot convert a text of " + std::to_string(size) + " units",
                            ERROR_ARITHMETIC_OVERFLOW);
    }
    return static_cast<int>(size);
}
} // namespace

std::wstring toWide(std::string_view utf8) {
    // Empty input returns at once, because a zero length would make the measuring call return 0,
    // which reads as failure.
    if (utf8.empty()) {
        return {};
    }
    const int length = checkedLength(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (units == 0) {
        throw SystemFailure("Cannot convert a text from UTF-8", GetLastError());
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), units) !=
        units) {
        throw SystemFailure("Cannot convert a text from UTF-8", GetLastError());
    }
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int length = checkedLength(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) {
        throw SystemFailure("Cannot convert a text to UTF-8", GetLastError());
    }
    std::string utf8(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), bytes, nullptr,
                            nullptr) != bytes) {
        throw SystemFailure("Cannot convert a text to UTF-8", GetLastError());
    }
    return utf8;
}

} // namespace vl::win
