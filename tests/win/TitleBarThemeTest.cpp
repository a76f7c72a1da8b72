/*
 * Checks three pieces of the Windows title bar and icon code. ApplyTitleBarTheme is tested by
 * writing AppsUseLightTheme under the current user's Personalize key and handing it
 * recordAttribute in place of the real setter. The recorder fills the shared lastCall, so each
 * case clears lastCall first and then reads back how many calls were made and with what arguments.
 * isAppThemeChange is checked against a few messages, and setProgramIcon against the icon group in
 * vistaloom.exe, which is mapped as a resource image.
 */
#include "platform/win/TitleBarTheme.h"

#include <optional>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win/ProgramIcon.h"
#include "platform/win/WinErrors.h"

namespace vl::win {
namespace {

// Every case writes and deletes AppsUseLightTheme under this key, both before and after it runs,
// so no row sees a value left by another.
const wchar_t* const kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// What the title bar would have been told: Wine's DWM accepts the attribute and does nothing.
struct AttributeCall {
    int count = 0;
    HWND window = nullptr;
    DWORD attribute = 0;
    DWORD size = 0;
    BOOL value = -1;
};
AttributeCall lastCall;

HRESULT WINAPI recordAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    ++lastCall.count;
    lastCall.window = window;
    lastCall.attribute = attribute;
    lastCall.size = size;
    // The value is read only when the size matches a BOOL. Otherwise it is -1, which is neither
    // TRUE nor FALSE, so a call of the wrong size fails the value check.
    lastCall.value = size == sizeof(BOOL) ? *static_cast<const BOOL*>(value) : -1;
    return S_OK;
}

struct ThemeCase {
    const char* name;
    DWORD type;      // REG_NONE: no value at all
    ULONGLONG value; // written with the type's size
    // nullopt means no attribute call is expected at all. Otherwise it holds the BOOL the call
    // must carry.
    std::optional<BOOL> dark;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const ThemeCase& row, std::ostream* out) {
    *out << row.name;
}

class TitleBarTheme : public testing::TestWithParam<ThemeCase> {
protected:
    // Leaves the current user's key without the value, whatever the case wrote.
    void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme"); }
};

TEST_P(TitleBarTheme, FollowsTheAppSettingInTheRegistry) {
    const ThemeCase& row = GetParam();
    // Deleting first makes the REG_NONE row really have no value, even if an earlier crashed run
    // left one.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    if (row.type == REG_DWORD) {
        const DWORD value = static_cast<DWORD>(row.value);
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value,
                                  sizeof value),
                  ERROR_SUCCESS);
    } else if (row.type == REG_QWORD) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_QWORD,
                                  &row.value, sizeof row.value),
                  ERROR_SUCCESS);
    } else if (row.type == REG_SZ) {
        // The size includes the terminating NUL. The text reads as zero but is a string, and the
        // table expects no call, so only a DWORD value counts.
        const wchar_t text[] = L"0";
        ASSERT_EQ(
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, text, sizeof text),
            ERROR_SUCCESS);
    }
    lastCall = {};
    // The handle is only passed through to recordAttribute and compared afterwards, never used as
    // a real window.
    const HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    ApplyTitleBarTheme(window, recordAttribute);
    if (!row.dark) {
        EXPECT_EQ(lastCall.count, 0);
        return;
    }
    ASSERT_EQ(lastCall.count, 1);
    EXPECT_EQ(lastCall.window, window);
    EXPECT_EQ(lastCall.attribute, 20u);
    // A size of 4 matches sizeof(BOOL), which is also what lets recordAttribute read the value.
    EXPECT_EQ(lastCall.size, 4u);
    EXPECT_EQ(lastCall.value, *row.dark);
}

// DWORD 0 gives dark TRUE, while 1 and 2 both give FALSE, so any nonzero DWORD means light.
// Absent, string and QWORD values give no call at all, even when the QWORD is zero.
INSTANTIATE_TEST_SUITE_P(
    Table, TitleBarTheme,
    testing::Values(ThemeCase{"Zero", REG_DWORD, 0, TRUE}, ThemeCase{"One", REG_DWORD, 1, FALSE},
                    ThemeCase{"Two", REG_DWORD, 2, FALSE}, ThemeCase{"Absent", REG_NONE, 0, std::nullopt},
                    ThemeCase{"Text", REG_SZ, 0, std::nullopt},
                    ThemeCase{"Qword", REG_QWORD, 0, std::nullopt}),
    [](const testing::TestParamInfo<ThemeCase>& info) { return std::string(info.param.name); });

// The DWM colour notice counts whatever its lParam. WM_SETTINGCHANGE counts only when lParam
// points at the ImmersiveColorSet text. Any other message is rejected even with that text.
TEST(TitleBarThemeMessages, AreDwmsColourNoticeAndTheImmersiveColourSetBroadcast) {
    const wchar_t immersive[] = L"ImmersiveColorSet";
    const wchar_t environment[] = L"Environment";
    EXPECT_TRUE(isAppThemeChange(WM_DWMCOLORIZATIONCOLORCHANGED, 0));
    EXPECT_TRUE(isAppThemeChange(WM_SETTINGCHANGE, reinterpret_cast<LPARAM>(immersive)));
    EXPECT_FALSE(isAppThemeChange(WM_SETTINGCHANGE, reinterpret_cast<LPARAM>(environment)));
    // Some senders broadcast a setting change with no text at all.
    EXPECT_FALSE(isAppThemeChange(WM_SETTINGCHANGE, 0));
    EXPECT_FALSE(isAppThemeChange(WM_SIZE, reinterpret_cast<LPARAM>(immersive)));
}

// Builds the path to vistaloom.exe in the same folder as this test program, using the length
// GetModuleFileNameW reports.
std::wstring programPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\')) + L"\\vistaloom.exe";
}

// GetIconInfo hands back new bitmaps that the caller must delete. A monochrome icon has no colour
// bitmap, so the mask is measured instead, and only the width is compared below.
SIZE iconSize(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        return {0, 0};
    }
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, bitmap.bmHeight};
}

TEST(ProgramIcon, GivesTheWindowBothSizesFromTheProgramsGroup) {
    // Maps the program only for its resources, without running any of its code.
    HMODULE program = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << GetLastError();
    // A message-only window: the lane has no display, and the icon is the window's own data.
    HWND window = CreateWindowExW(0, L"STATIC", L"vistaloom", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // WM_GETICON then reads back the two icons setProgramIcon attached.
    setProgramIcon(window, program);
    const auto smallIcon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
    const auto bigIcon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(smallIcon, nullptr);
    ASSERT_NE(bigIcon, nullptr);
    // The expected widths come from the system's small and large icon metrics, not from fixed
    // pixel sizes.
    EXPECT_EQ(iconSize(smallIcon).cx, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(iconSize(bigIcon).cx, GetSystemMetrics(SM_CXICON));
    DestroyWindow(window);
    FreeLibrary(program);
}

// This test program's own module lacks the group, so a SystemFailure is expected even though the
// window is null.
TEST(ProgramIcon, AModuleWithoutTheGroupFails) {
    // The icon is loaded before any window is touched.
    EXPECT_THROW(setProgramIcon(nullptr, GetModuleHandleW(nullptr)), SystemFailure);
}

} // namespace
} // namespace vl::win
