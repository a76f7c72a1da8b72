/*
 * Checks that windowOwner names the process that created a window, and gives 0 once that window is
 * destroyed or for a null handle.
 */
#include "platform/win/WindowOwner.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace vl::win {
namespace {

TEST(WindowOwner, NamesTheProcessThatMadeTheWindow) {
    HWND window = CreateWindowExW(0, L"STATIC", L"vistaloom", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowOwner(window), GetCurrentProcessId());
    DestroyWindow(window);
    // Gone, or never there: no owner.
    EXPECT_EQ(windowOwner(window), 0u);
    EXPECT_EQ(windowOwner(nullptr), 0u);
}

} // namespace
} // namespace vl::win
