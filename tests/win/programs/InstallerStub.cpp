// A stand-in installer for the launcher's tests. Started without arguments, it says so by
// writing "<its own path>.started", keeps running until "<its own path>.stop" appears (at most
// 60 s), then writes "<its own path>.ended". A GUI program, so Wine opens no console for it.
#include <string>

#include <windows.h>

namespace {

std::wstring ownPath() {
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return std::wstring(buffer, length);
}

void touch(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::wstring self = ownPath();
    touch(self + L".started");
    for (int i = 0; i < 6000 && GetFileAttributesW((self + L".stop").c_str()) == INVALID_FILE_ATTRIBUTES;
         ++i) {
        Sleep(10);
    }
    touch(self + L".ended");
    return 0;
}
