// A stand-in for the application library, free of Qt, for the host program's tests: it writes
// what the program handed it to the file named by VL_HOST_PROBE_RECORD and returns the exit code
// in VL_HOST_PROBE_EXIT (0 when unset). Built without its export (VL_PROBE_NO_ENTRY) it is a
// library the program can load but not enter.
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <objbase.h>
#define VL_PROBE_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#define VL_PROBE_EXPORT __attribute__((visibility("default")))
#endif

#if !defined(VL_PROBE_NO_ENTRY)
namespace {

std::string hex(const char* text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The path of this library as loaded, so a test sees which copy the program took.
std::string ownPath() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ownPath), &self);
    wchar_t path[4096] = {};
    const DWORD length = GetModuleFileNameW(self, path, 4096);
    char utf8[4 * 4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), utf8, sizeof utf8 - 1, nullptr, nullptr);
    return utf8;
#else
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ownPath), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
#endif
}

} // namespace

extern "C" VL_PROBE_EXPORT int vistaloom_app_main(int count, const char* const* args) {
    const char* recordPath = std::getenv("VL_HOST_PROBE_RECORD");
    if (recordPath != nullptr) {
        if (FILE* record = std::fopen(recordPath, "wb")) {
            std::fprintf(record, "module=%s\n", hex(ownPath().c_str()).c_str());
            std::fprintf(record, "count=%d\n", count);
            for (int i = 0; i < count; ++i) {
                std::fprintf(record, "arg=%s\n", hex(args[i]).c_str());
            }
            std::fprintf(record, "terminated=%d\n", args[count] == nullptr ? 1 : 0);
#if defined(_WIN32)
            // The program must have entered a single-threaded apartment on this thread already:
            // asking for the multithreaded one is then refused.
            const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            std::fprintf(record, "com=%08lx\n", static_cast<unsigned long>(com));
            if (SUCCEEDED(com)) {
                CoUninitialize();
            }
            const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
            std::fprintf(record, "icon=%d\n", icon != nullptr ? 1 : 0);
#endif
            std::fclose(record);
        }
    }
    const char* exitCode = std::getenv("VL_HOST_PROBE_EXIT");
    return exitCode != nullptr ? std::atoi(exitCode) : 0;
}
#else
// Some other export, so this is an ordinary library that merely lacks the entry.
extern "C" VL_PROBE_EXPORT int vistaloom_probe_without_entry() {
    return 0;
}
#endif
