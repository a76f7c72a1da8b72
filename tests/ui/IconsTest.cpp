#include <QFontMetrics>

#include <gtest/gtest.h>

#include "ui/config/Icons.h"

namespace vl::test {
namespace {

TEST(Icons, LoadFromTheFontBesideTheProgram) {
    ASSERT_TRUE(Icons::load());
    // Every icon the home screen draws exists in the shipped font.
    const QFontMetrics metrics(Icons::font(24));
    for (char16_t cp :
         {Icons::menu, Icons::menuOpen, Icons::settings, Icons::place, Icons::search, Icons::close,
          Icons::clear, Icons::arrowDropDown, Icons::arrowDropUp, Icons::chevronRight, Icons::flag,
          Icons::coffee, Icons::tune, Icons::error, Icons::systemUpdate}) {
        EXPECT_TRUE(metrics.inFontUcs4(cp)) << std::hex << static_cast<int>(cp);
    }
}

} // namespace
} // namespace vl::test
