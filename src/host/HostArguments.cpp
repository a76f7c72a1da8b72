#include "host/HostArguments.h"

#include <cwchar>

#include <windows.h>

#include <shellapi.h>

namespace vl::host {

std::string ToUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    // The longest command line Windows accepts; nothing longer can be an argument.
    const int length = static_cast<int>(wcsnlen(text, 0x7FFF));
    // WC_ERR_INVALID_CHARS refuses unpaired surrogates instead of writing U+FFFD, so the
    // application never gets a text the user did not type; 0 also covers the empty text.
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr,
                            nullptr) == 0) {
        return {};
    }
    return utf8;
}

std::vector<std::string> CollectArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(ToUtf8(argv[i]));
    }
    LocalFree(argv);
    return arguments;
}

} // namespace vl::host
