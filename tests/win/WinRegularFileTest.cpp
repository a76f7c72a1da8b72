/*
 * Checks readRegularFile and touchRegularFile against plain files, folders, symbolic links and
 * missing names. readRegularFile gives the contents up to an inclusive cap and nullopt for
 * anything larger, missing, a folder or a link. touchRegularFile sets the last write time in
 * milliseconds and returns false on the same rejects. The helpers use Win32 directly, so setup and
 * checks do not depend on the code under test.
 */
#include "platform/win/WinRegularFile.h"

#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win/WinStrings.h"

namespace vl::win {
namespace {

// A fresh folder of its own for each test, under the profile's temporary folder.
std::string folderFor(const char* name) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    const std::wstring lane = std::wstring(buffer, length) + L"vistaloom lane\\";
    CreateDirectoryW(lane.c_str(), nullptr);
    // Each test gets its own subfolder. It is never emptied, so writeFile uses CREATE_ALWAYS to
    // replace what an earlier run left.
    const std::wstring folder = lane + toWide(name) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return toUtf8(folder);
}

void writeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// What a plain open of the path reads, links followed as Windows follows them.
std::string readThrough(const std::string& path) {
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    // Reads at most 64 bytes, enough for the short contents used here. A failed open gives an
    // empty string, which never equals the expected text.
    char buffer[64] = {};
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
}

std::int64_t lastWriteMsecs(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    const std::int64_t steps =
        (std::int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100-nanosecond steps, so dividing by 10000 gives milliseconds. The
    // subtracted offset must match the origin touchRegularFile uses, since the touch test compares
    // the two directly.
    return (steps - 116444736000000000LL) / 10000;
}

TEST(WinRegularFile, ReadsAFileUpToItsCapAndNothingLarger) {
    const std::string folder = folderFor("regular read");
    writeFile(folder + "tile", std::string("head\n\0body", 10));
    // The cap is inclusive: a 10-byte file reads with cap 10. The embedded NUL byte must be kept.
    EXPECT_EQ(readRegularFile(folder + "tile", 10), std::string("head\n\0body", 10));
    // With cap 9 the same file gives nullopt, not a truncated read.
    EXPECT_EQ(readRegularFile(folder + "tile", 9), std::nullopt);
    writeFile(folder + "empty", "");
    // An empty file with cap 0 gives an empty string, which is distinct from the nullopt a missing
    // file gives.
    EXPECT_EQ(readRegularFile(folder + "empty", 0), std::string());
    EXPECT_EQ(readRegularFile(folder + "missing", 10), std::nullopt);
}

TEST(WinRegularFile, AFolderAtTheNameIsNothing) {
    const std::string folder = folderFor("planted folder");
    ASSERT_TRUE(CreateDirectoryW(toWide(folder + "a folder").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    EXPECT_EQ(readRegularFile(folder + "a folder", 1 << 20), std::nullopt);
    EXPECT_FALSE(touchRegularFile(folder + "a folder", 0));
}

TEST(WinRegularFile, ALinkAtTheNameIsNotFollowed) {
    const std::string folder = folderFor("planted link");
    writeFile(folder + "outside", "not a tile");
    const std::wstring link = toWide(folder + "a link");
    // Removes a link left by an earlier run, since CreateSymbolicLinkW does not replace an
    // existing name.
    DeleteFileW(link.c_str());
    // Wine 8 answers CreateSymbolicLinkW with success and makes nothing; Windows makes the link.
    if (!CreateSymbolicLinkW(link.c_str(), toWide(folder + "outside").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        readThrough(folder + "a link") != "not a tile") {
        GTEST_SKIP() << "this system makes no symbolic links here";
    }
    EXPECT_EQ(readRegularFile(folder + "a link", 1 << 20), std::nullopt);
    // The target's write time is taken before touching the link and must be unchanged afterwards,
    // proving the touch did not follow the link.
    const std::int64_t before = lastWriteMsecs(folder + "outside");
    EXPECT_FALSE(touchRegularFile(folder + "a link", 1'000'000'000'000));
    EXPECT_EQ(lastWriteMsecs(folder + "outside"), before);
}

TEST(WinRegularFile, TouchSetsTheLastWriteTime) {
    const std::string folder = folderFor("touch");
    writeFile(folder + "tile", "x");
    // The nonzero millisecond part checks that the time is kept to the millisecond.
    const std::int64_t when = 1'800'000'000'123;
    ASSERT_TRUE(touchRegularFile(folder + "tile", when));
    EXPECT_EQ(lastWriteMsecs(folder + "tile"), when);
    // A missing name returns false instead of creating the file.
    EXPECT_FALSE(touchRegularFile(folder + "missing", when));
}

} // namespace
} // namespace vl::win
