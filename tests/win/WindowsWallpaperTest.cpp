#include "platform/win/WindowsWallpaper.h"

#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinLibrary.h"

namespace vl::win {
namespace {

// The test's own UTF-8 bytes, written as u8 literals so the expectations do not go through the
// conversion under test.
std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// GetTempPathW returns a path that ends in a backslash and a length that excludes the terminator,
// so the subfolder name can be appended directly.
std::wstring tempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length) + L"vistaloom-lane\\";
}

// A 1x1 BMP: the smallest picture every Windows version takes as a wallpaper.
void writePicture(const std::wstring& path) {
    static const unsigned char bmp[] = {
        'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24,  0,
        0,   0,   0,  0, 0, 0, 4, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0,
    };
    // The result is not checked, so a folder left by an earlier case or run is fine.
    CreateDirectoryW(tempFolder().c_str(), nullptr);
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(file, bmp, sizeof bmp, &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, sizeof bmp);
}

std::wstring wallpaperFromUser32() {
    // Zero-filled so that data() is a terminated string even if the call writes nothing; the
    // returned wstring stops at the first 0 unit.
    std::vector<wchar_t> buffer(2048, L'\0');
    EXPECT_NE(SystemParametersInfoW(SPI_GETDESKWALLPAPER, static_cast<UINT>(buffer.size()), buffer.data(), 0),
              0);
    return buffer.data();
}

std::wstring wallpaperFromRegistry() {
    std::vector<wchar_t> buffer(2048, L'\0');
    // RegGetValueW takes the buffer size in bytes, not in characters.
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper",
                                        RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
    EXPECT_EQ(status, ERROR_SUCCESS);
    return buffer.data();
}

TEST(WindowsWallpaper, SetsTheWallpaperThatUser32AndTheRegistryReadBack) {
    struct Case {
        const char* name;
        std::wstring file;
        std::string utf8File;
    };
    // Each case gives the expected path in UTF-16 and the input in UTF-8. The last case holds a
    // character above U+FFFF, which takes two UTF-16 units, so the conversion must produce a
    // surrogate pair.
    const Case cases[] = {
        {"plain", L"vistaloom-0.jpg", utf8(u8"vistaloom-0.jpg")},
        {"spaces, quote, $ and %", L"it's a $HOME & %PATH% pic.jpg", utf8(u8"it's a $HOME & %PATH% pic.jpg")},
        {"non-ASCII beyond the first plane", L"\u00fcn\u00ef \u58c1\u7d19 \U0001F600.jpg",
         utf8(u8"\u00fcn\u00ef \u58c1\u7d19 \U0001F600.jpg")},
    };
    const std::wstring folder = tempFolder();
    const std::string folderUtf8(folder.begin(), folder.end()); // the temp folder is plain ASCII under Wine
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder + c.file;
        writePicture(path);

        // process() binds the real user32 function, so this actually changes the desktop
        // wallpaper.
        WindowsWallpaper::process().set(folderUtf8 + c.utf8File);

        EXPECT_EQ(wallpaperFromUser32(), path);
        EXPECT_EQ(wallpaperFromRegistry(), path);
    }
}

// Stands in for user32's function where only a refusal can be had: Wine accepts every path.
struct Recorded {
    int calls = 0;
    unsigned int action = 0, parameter = 0, flags = 0;
    std::wstring text;
};
Recorded recorded;

// Has the same shape and calling convention as SystemParametersInfoW, so its address fits what the
// binder returns. It always returns 0, which is a refusal.
int __stdcall refusingSystemParametersInfoW(unsigned int action, unsigned int parameter, wchar_t* text,
                                            unsigned int flags) {
    ++recorded.calls;
    recorded.action = action;
    recorded.parameter = parameter;
    recorded.flags = flags;
    recorded.text = text; // reads up to the closing 0 unit
    return 0;
}

TEST(WindowsWallpaper, ARefusalFailsWithItsOwnTextAfterOneCallWithTheSpecifiedArguments) {
    recorded = {};
    // The constructor takes a binder that supplies the function to call.
    WindowsWallpaper wallpaper([] { return &refusingSystemParametersInfoW; });
    try {
        wallpaper.set(utf8(u8"C:\\data\\\u00fc.jpg"));
        FAIL() << "a refusal passed";
    } catch (const StateFailure& e) {
        EXPECT_STREQ(e.what(), "SystemParametersInfoW failed to set wallpaper");
    }
    // Exactly one call means a refusal is not retried.
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.action, 20u);
    EXPECT_EQ(recorded.parameter, 0u);
    EXPECT_EQ(recorded.flags, 3u);
    // The two UTF-8 bytes of the umlaut arrive as a single UTF-16 unit.
    EXPECT_EQ(recorded.text, L"C:\\data\\\u00fc.jpg");
}

TEST(WindowsWallpaper, APathThatIsNotUtf8NeverReachesWindows) {
    recorded = {};
    WindowsWallpaper wallpaper([] { return &refusingSystemParametersInfoW; });
    try {
        // The bytes 0xFF and 0xFE never occur in UTF-8, so the conversion fails before the bound
        // function is reached.
        wallpaper.set("C:\\data\\\xff\xfe.jpg");
        FAIL() << "a malformed path passed";
    } catch (const SystemFailure& e) {
        EXPECT_EQ(e.code(), static_cast<unsigned long>(ERROR_NO_UNICODE_TRANSLATION));
    }
    EXPECT_EQ(recorded.calls, 0);
}

// The first binder call throws from bindLibraryFunction, so the first set fails. The second call
// binds user32, and the third set reuses that binding, which leaves binds at 2.
TEST(WindowsWallpaper, AFailedBindIsTriedAgainAndAGoodOneIsKept) {
    int binds = 0;
    WindowsWallpaper wallpaper([&binds] {
        ++binds;
        if (binds == 1) {
            bindLibraryFunction("vistaloom-no-such-library.dll", "SystemParametersInfoW");
        }
        return bindSystemParametersInfoW();
    });
    const std::wstring path = tempFolder() + L"bind.jpg";
    writePicture(path);
    // Narrowing unit by unit is correct only while the temp path is ASCII.
    const std::string pathUtf8(path.begin(), path.end());

    EXPECT_THROW(wallpaper.set(pathUtf8), SystemFailure);
    wallpaper.set(pathUtf8);
    wallpaper.set(pathUtf8);

    EXPECT_EQ(binds, 2);
    EXPECT_EQ(wallpaperFromUser32(), path);
}

TEST(WinLibrary, BindFailuresNameWhatIsMissingWithWindowsOwnText) {
    struct Case {
        const char* library;
        const char* function;
        unsigned long code;
        std::string prefix;
    };
    const Case cases[] = {
        {"vistaloom-no-such-library.dll", "SystemParametersInfoW", ERROR_MOD_NOT_FOUND,
         "Cannot load vistaloom-no-such-library.dll: "},
        {"user32.dll", "VistaloomNoSuchFunction", ERROR_PROC_NOT_FOUND,
         "Cannot find VistaloomNoSuchFunction in user32.dll: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        try {
            bindLibraryFunction(c.library, c.function);
            FAIL() << "bound";
        } catch (const SystemFailure& e) {
            EXPECT_EQ(e.code(), c.code);
            const std::string what = e.what();
            EXPECT_EQ(what.substr(0, c.prefix.size()), c.prefix);
            // Whatever follows the prefix must be exactly Windows' own text for the code, and the
            // next check requires that text to be non-empty.
            EXPECT_EQ(what.substr(c.prefix.size()), systemMessage(c.code));
            EXPECT_GT(what.size(), c.prefix.size());
        }
    }
}

} // namespace
} // namespace vl::win
