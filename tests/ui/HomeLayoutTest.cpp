/*
 * Checks how the home screen lays itself out at given window sizes: when it picks the compact form
 * over the wide one, how the wide form splits its body into list, divider and main column, how
 * wide the compact panel gets, and where the compact tab sits. Each test fills a catalogue, builds
 * and starts the state and shows the screen through the fixture. It then resizes and settles
 * before measuring frames mapped into the screen's coordinates.
 */
#include "ui/HomeScreenFixture.h"

namespace vl::test {
namespace {

class HomeLayout : public HomeScreenFixture {};

TEST_F(HomeLayout, ChoosesCompactWhenNarrowOrTallerThanWide) {
    struct Case {
        QSize size;
        bool compact;
    };
    // Compact when narrower than 768 or taller than wide: 767x600 and 900x1000 are compact, while
    // 768x600 and the square 800x800 stay wide.
    const Case cases[] = {{{767, 600}, true},
                          {{768, 600}, false},
                          {{900, 1000}, true},
                          {{800, 800}, false},
                          {{1100, 720}, false}};
    catalogue(3);
    makeState();
    init();
    show();
    for (const Case& c : cases) {
        // One screen is resized through every case, and settle lets the queued layout run before
        // the checks.
        screen->resize(c.size);
        settle();
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        EXPECT_EQ(content().compact(), c.compact);
        EXPECT_EQ(content().titleBar()->menuButton()->isVisible(), c.compact);
        EXPECT_EQ(content().titleBar()->taglineLabel()->isVisible(), !c.compact);
        EXPECT_EQ(content().wideList()->isVisible(), !c.compact);
        EXPECT_EQ(content().tab()->isVisible(), c.compact);
    }
}

TEST_F(HomeLayout, SizesTheColumnsAndRows) {
    catalogue(3);
    makeState();
    init();
    // The status settles first (the unreachable pictures fail): its length sets the bar's height.
    waitForSpawned();
    show({1100, 720});
    const QRect body = frameOf(content().body());
    const QRect list = frameOf(content().wideList());
    // The wide list is fixed at 340 and followed by a 1-pixel divider, so the main column starts
    // 341 past the body's left edge.
    EXPECT_EQ(list.width(), 340);
    EXPECT_EQ(list.height(), body.height());
    EXPECT_EQ(frameOf(content().wideDivider()).x(), body.x() + 340);
    EXPECT_EQ(frameOf(content().wideDivider()).width(), 1);
    const QRect main = frameOf(content().mainColumn());
    EXPECT_EQ(main.x(), body.x() + 341);
    EXPECT_EQ(main.right(), body.right());
    // The title bar above the body, the bottom bar below it.
    EXPECT_LE(frameOf(content().titleBar()).bottom(), body.top());
    EXPECT_GE(frameOf(&bar()).top(), body.bottom());
    // QRect::bottom() is top + height - 1, so a bar that ends on the window's last row has bottom
    // 719 at height 720.
    EXPECT_EQ(frameOf(&bar()).bottom(), screen->height() - 1);

    // The crop row and the maps share the height equally; the maps share the width 3 : 2.
    const int crop = content().cropRow()->height();
    const int maps = content().mapsRow()->height();
    // An odd height cannot split evenly, so the halves may differ by one, as 300 and 301 of 601.
    EXPECT_LE(std::abs(crop - maps), 1);
    EXPECT_EQ(crop + maps, main.height());
    const int map = content().webcamMap()->width();
    const int map3d = content().map3d()->width();
    EXPECT_EQ(map + 1 + map3d, main.width());
    // A 3 : 2 split means twice the map equals three times the 3D view; 758 pixels beside the
    // divider give 455 and 303, which is 910 against 909.
    EXPECT_NEAR(map * 2.0, map3d * 3.0, 3.0);
    EXPECT_EQ(content().mapDivider()->width(), 1);
}

TEST_F(HomeLayout, PanelWidthFollowsTheWindowBelowFourHundred) {
    struct Case {
        int width;
        int panel;
    };
    catalogue(3);
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    // The panel keeps 340 until 85% of the window is smaller: 400 gives 340 either way, and 380
    // gives 323.
    for (const Case& c : {Case{450, 340}, Case{400, 340}, Case{380, 323}}) {
        screen->resize(c.width, 720);
        settle();
        SCOPED_TRACE(c.width);
        EXPECT_EQ(content().panel()->width(), c.panel);
        EXPECT_EQ(content().panel()->height(), content().body()->height());
        EXPECT_EQ(content().panel()->x(), 0);
        EXPECT_EQ(content().scrim()->geometry(), content().body()->rect());
    }
}

TEST_F(HomeLayout, TheTabSitsBelowTheBodysTopEdge) {
    catalogue(3);
    makeState();
    init();
    show({450, 720});
    EXPECT_EQ(content().tab()->pos(), QPoint(0, 14));
    QTest::mouseClick(content().tab(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(screen->locationsOpen());
    EXPECT_FALSE(content().tab()->isVisible());
    EXPECT_TRUE(content().panel()->isVisible());
}

} // namespace
} // namespace vl::test
