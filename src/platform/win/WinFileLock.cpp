#include "platform/win/WinFileLock.h"

#include <windows.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinStrings.h"

namespace vl::win {

namespace {
bool isContention(DWORD error) {
    return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
}
} // namespace

std::unique_ptr<WinFileLock> WinFileLock::tryLock(const std::string& path) {
    const std::wstring wide = toWide(path);
    // OPEN_ALWAYS rather than CREATE_ALWAYS: truncating a file another process has locked fails,
    // and nothing is kept in it anyway; it is emptied once the lock is ours.
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (isContention(error)) {
            return nullptr;
        }
        throw SystemFailure("Cannot open " + path, error);
    }
    OVERLAPPED from{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &from)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (isContention(error)) {
            return nullptr;
        }
        throw SystemFailure("Cannot lock " + path, error);
    }
    SetEndOfFile(handle);
    return std::unique_ptr<WinFileLock>(new WinFileLock(handle));
}

WinFileLock::~WinFileLock() {
    OVERLAPPED from{};
    UnlockFileEx(_handle, 0, MAXDWORD, MAXDWORD, &from);
    CloseHandle(_handle);
}

} // namespace vl::win
