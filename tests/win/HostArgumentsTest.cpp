#include "host/HostArguments.h"

#include <string>

#include <gtest/gtest.h>

namespace vl::host {
namespace {

TEST(ToUtf8, NoTextAndEmptyTextGiveEmpty) {
    EXPECT_EQ(ToUtf8(nullptr), "");
    EXPECT_EQ(ToUtf8(L""), "");
}

TEST(ToUtf8, TakesAtMost32767Units) {
    const std::wstring longer(40000, L'a');
    EXPECT_EQ(ToUtf8(longer.c_str()), std::string(32767, 'a'));
    const std::wstring exact(32767, L'b');
    EXPECT_EQ(ToUtf8(exact.c_str()), std::string(32767, 'b'));
}

TEST(ToUtf8, APairCutInHalfByTheLimitGivesEmpty) {
    // The pair's high half is the 32,767th unit.
    const std::wstring cut = std::wstring(32766, L'a') + L"\xD83D\xDE00";
    EXPECT_EQ(ToUtf8(cut.c_str()), "");
    // One unit earlier the whole pair fits.
    const std::wstring whole = std::wstring(32765, L'a') + L"\xD83D\xDE00";
    EXPECT_EQ(ToUtf8(whole.c_str()), std::string(32765, 'a') + "\xF0\x9F\x98\x80");
}

} // namespace
} // namespace vl::host
