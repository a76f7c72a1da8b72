#include <cstdlib>
#include <functional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPushButton>

#include "ui/HomeScreenFixture.h"
#include "ui/config/Theme.h"
#include "ui/screens/SettingsScreen.h"

namespace vl::test {
namespace {

using MonitorToggle = HomeBottomBar::MonitorToggle;

class KeyboardFocus : public HomeScreenFixture {
protected:
    void TearDown() override {
        Theme::apply(false);
        HomeScreenFixture::TearDown();
    }

    // The first start as the program makes it: the screen is built, then the state starts up,
    // so the chips come after everything else.
    void firstStart(QSize size = {1100, 720}) {
        catalogue(3);
        makeState({{1920, 1080}, {2560, 1440}, {1280, 1024}});
        show(size);
        init();
        waitForSpawned();
        settle();
        QApplication::setActiveWindow(screen.get());
    }

    // A key as the window system hands it over, to whatever has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { pressIn(screen.get(), key, modifiers); }

    static std::string nameOf(const QWidget* w) {
        return w->metaObject()->className() + std::string(" ") + str(tabStopName(w));
    }

    // The window as drawn around a widget, a few pixels beyond its edge where a field's frame lies.
    QImage around(const QWidget* w) {
        const QRect r = QRect(w->mapTo(screen.get(), QPoint(0, 0)), w->size()).adjusted(-3, -3, 3, 3);
        return screen->grab(r & screen->rect()).toImage();
    }
};

TEST_F(KeyboardFocus, TabReachesTheChipsInTheirPlaceAndSpaceOrEnterChooses) {
    firstStart();
    const QList<MonitorToggle*> chips = bar().chips();
    ASSERT_EQ(chips.size(), 3);
    const QList<QWidget*> stops = tabRound(screen.get());
    // Along the strip from left to right: the last box, the chips, the wallpaper button.
    const qsizetype first = stops.indexOf(bar().runAtStartupBox()->box());
    ASSERT_GE(first, 0);
    ASSERT_GE(stops.size(), first + 5);
    EXPECT_EQ(stops.mid(first + 1, 4),
              (QList<QWidget*>{chips[0], chips[1], chips[2], bar().wallpaperButton()}));

    struct Row {
        const char* name;
        int chip;
        Qt::Key key;
    };
    const Row rows[] = {{"space", 1, Qt::Key_Space},
                        {"enter", 2, Qt::Key_Return},
                        {"keypad enter", 0, Qt::Key_Enter},
                        {"space on the chosen one", 0, Qt::Key_Space}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(tabTo(screen.get(), chips[row.chip]));
        press(row.key);
        settle();
        EXPECT_EQ(state->monitorIndex, row.chip);
        EXPECT_TRUE(bar().chips()[row.chip]->selected());
        EXPECT_EQ(QApplication::focusWidget(), chips[row.chip]);
    }
}

// The wallpaper button is disabled while it works; the keyboard stays with it and comes back to
// it, instead of moving on to a neighbour that the next Space would press.
TEST_F(KeyboardFocus, TheWallpaperButtonKeepsTheKeyboardWhileItWorks) {
    firstStart();
    QPushButton* button = bar().wallpaperButton();
    ASSERT_TRUE(tabTo(screen.get(), button));
    bool sawBusy = false;
    const auto watch =
        QObject::connect(state.get(), &AppState::changed, [&] { sawBusy = sawBusy || state->busy; });
    press(Qt::Key_Space);
    ASSERT_TRUE(runUntil([&] { return sawBusy && !state->busy && button->isEnabled(); }));
    QObject::disconnect(watch);
    EXPECT_TRUE(state->status.startsWith(QStringLiteral("Could not set wallpaper"))) << str(state->status);
    EXPECT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());
}

TEST_F(KeyboardFocus, EveryTabStopShowsAMarkInTheThemesAccent) {
    struct Layout {
        const char* name;
        QSize size;
        std::function<void()> open;
    };
    const QList<Layout> layouts = {
        {"wide", {1100, 720}, [] {}},
        {"compact", {450, 720}, [] {}},
        {"compact panel", {450, 720}, [&] { screen->openPanel(); }},
        {"settings", {1100, 720}, [&] { screen->openSettings(); }},
    };
    firstStart();
    for (const bool dark : {false, true}) {
        Theme::apply(dark);
        const ColorScheme& scheme = Theme::scheme();
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(testing::Message() << (dark ? "dark " : "light ") << layout.name);
            screen.reset();
            show(layout.size);
            QApplication::setActiveWindow(screen.get());
            layout.open();
            settle();
            // One round with Tab; each stop pictured with the focus and without it.
            const QList<QWidget*> stops = tabRound(screen.get(), [&](QWidget* stop) {
                SCOPED_TRACE(nameOf(stop));
                const QImage focused = around(stop);
                stop->clearFocus();
                const QImage plain = around(stop);
                stop->setFocus(Qt::TabFocusReason);
                EXPECT_EQ(focused.size(), plain.size());
                // Pixels the focus changed, and among them the ring's colour.
                int changed = 0;
                int ring = 0;
                for (int y = 0; y < focused.height(); ++y) {
                    for (int x = 0; x < focused.width(); ++x) {
                        const QColor f = focused.pixelColor(x, y);
                        if (f == plain.pixelColor(x, y)) {
                            continue;
                        }
                        ++changed;
                        for (const QColor& accent : {scheme.primary, scheme.onPrimary}) {
                            if (colourDistance(f, accent) <= 12) {
                                ++ring;
                                break;
                            }
                        }
                    }
                }
                EXPECT_GT(changed, 0);
                EXPECT_GE(ring, 8);
            });
            // Every stop of the round was looked at: at least the bar's controls and the chips.
            EXPECT_GE(stops.size(), 11);
        }
    }
}

} // namespace
} // namespace vl::test
