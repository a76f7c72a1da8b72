/*
 * Checks WinFileLock::tryLock. It gives null when another handle holds the lock, an object when it
 * wins, and throws SystemFailure when the file cannot be opened. To test across processes, the
 * program runs itself again with the lock path in its environment. That second process tries the
 * lock before any test starts and reports through its exit code. Resetting the returned pointer
 * releases the lock.
 */
#include "platform/win/WinFileLock.h"

#include <cstdlib>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "ThisProgramAgain.h"
#include "platform/win/WinErrors.h"
#include "platform/win/WinStrings.h"

namespace vl::win {
namespace {

constexpr const wchar_t* childPathVariable = L"VL_LANE_LOCK_PATH";
// Both codes differ from 0, which tryInAnotherProcess returns when the second process could not be
// started.
constexpr DWORD childLocked = 10;
constexpr DWORD childContended = 20;

// All tests share one folder under the temporary path. CreateDirectoryW failing because the folder
// already exists is ignored.
std::string lockPath(const char* name) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    const std::wstring folder = std::wstring(buffer, length) + L"vistaloom lane\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return toUtf8(folder) + name;
}

LONGLONG fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Runs this test program again as a second process (see secondProcessDone below).
DWORD tryInAnotherProcess(const std::string& path) {
    const PROCESS_INFORMATION process = startThisProgramAgain(childPathVariable, toWide(path));
    if (!process.hProcess) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return 0;
    }
    DWORD code = 0;
    // If the wait times out, the exit code read next would be STILL_ACTIVE rather than either
    // child code.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Started as the second process, this program only tries the lock, before any test runs, and
// tells by its exit code whether it got it.
const bool secondProcessDone = [] {
    wchar_t path[MAX_PATH * 2] = {};
    if (GetEnvironmentVariableW(childPathVariable, path, MAX_PATH * 2) == 0) {
        return false;
    }
    const auto lock = WinFileLock::tryLock(toUtf8(path));
    std::exit(static_cast<int>(lock ? childLocked : childContended));
}();

TEST(WinFileLock, HolderInOneProcessKeepsAnotherProcessOut) {
    const std::string path = lockPath("app.lock");
    auto held = WinFileLock::tryLock(path);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(tryInAnotherProcess(path), childContended);

    held.reset();
    EXPECT_EQ(tryInAnotherProcess(path), childLocked);
}

TEST(WinFileLock, SecondHandleIsRefusedAndTheFileIsEmptiedOnceLocked) {
    // A name with non-ASCII UTF-8 bytes checks that the path survives its conversion to wide
    // characters.
    const std::string path = lockPath("\xc3\xbc app.lock");
    {
        HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        // Leaves nine bytes behind, so the zero size checked after locking proves tryLock empties
        // the file.
        WriteFile(file, "left over", 9, &written, nullptr);
        CloseHandle(file);
    }

    auto first = WinFileLock::tryLock(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fileSize(path), 0);
    // Even the same process is refused a second lock while the first handle is open.
    EXPECT_EQ(WinFileLock::tryLock(path), nullptr);

    first.reset();
    EXPECT_NE(WinFileLock::tryLock(path), nullptr);
}

TEST(WinFileLock, PathThatCannotBeOpenedIsAFailureNotContention) {
    // A missing folder must throw, not return null as contention does.
    EXPECT_THROW(WinFileLock::tryLock(lockPath("no such folder\\app.lock")), SystemFailure);
}

} // namespace
} // namespace vl::win
