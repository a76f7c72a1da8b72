/*
 * Checks that a home screen built before its state starts shows that state's status text in its
 * label, and that the icon font loads.
 */
#include <QLabel>

#include "ui/UiFixture.h"
#include "ui/config/Icons.h"
#include "ui/screens/HomeScreen.h"

namespace vl::test {
namespace {

class HomeScreenStandIn : public UiFixture {};

TEST_F(HomeScreenStandIn, ShowsTheStatusLine) {
    catalogue(2);
    AppState& s = makeState();
    HomeScreen screen(s);
    init();
    auto* label = screen.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), s.status.toStdString());
}

TEST(Icons, LoadFromTheFontBesideTheProgram) {
    EXPECT_TRUE(Icons::load());
}

} // namespace
} // namespace vl::test
