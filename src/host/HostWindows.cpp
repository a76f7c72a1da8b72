// The program on Windows: a GUI-subsystem executable (no console of its own) that prepares the
// process, loads the application library from data\ beside itself and runs its entry, which
// creates the window and runs the message loop. Qt-free, so nothing of the toolkit starts before
// the library does.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <objbase.h>

#include "host/EngineProject.h"
#include "host/HostArguments.h"
#include "host/HostConsole.h"
#include "platform/win/WinErrors.h"

namespace {

std::wstring executableFolder() {
    // Paths may be longer than MAX_PATH; a full buffer means the path was cut.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return L".";
        }
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

int loadFailure(const std::wstring& library, DWORD code) {
    const std::string line =
        "Failed to load " + vl::host::ToUtf8(library.c_str()) + ": " + vl::win::systemMessage(code) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

int run(const vl::host::EngineProject& project) {
    // By absolute path, and the library's own dependencies (Qt beside the executable) only from
    // its folder and the system's safe default folders: never from the current folder or PATH.
    HMODULE library = LoadLibraryExW(project.applicationLibrary.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
        return loadFailure(project.applicationLibrary, GetLastError());
    }
    auto entry = reinterpret_cast<vl::host::EntryFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, project.entryPoint.c_str())));
    if (entry == nullptr) {
        return loadFailure(project.applicationLibrary, GetLastError());
    }
    // The library stays loaded: its threads and exit handlers may still run after the entry.
    return vl::host::callEntry(entry, project.entryArguments);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vl::host::PrepareConsole();
    // The window, the tray, the shell and the web view expect a single-threaded apartment on
    // the thread that runs the message loop. A failure is left to whoever needs COM later.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    vl::host::EngineProject project;
    project.applicationLibrary = executableFolder() + L"\\data\\app.dll";
    project.entryArguments = vl::host::CollectArguments();
    const int result = run(project);
    CoUninitialize();
    return result;
}
