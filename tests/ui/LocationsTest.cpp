/*
 * Tests the locations list on the home screen: the title bar as the panel opens and closes, search
 * filtering, selecting by row, hover reaching the state and the map, row tints, the scrim over the
 * map, and a very large catalogue. Most tests write a small catalogue, build and start the state,
 * show the screen offscreen and drive it with mouse and key events. They settle after each event
 * so queued layout and refreshes run before the checks.
 */
#include <functional>

#include <QScrollBar>
#include <QShortcut>

#include "ui/HomeScreenFixture.h"
#include "ui/config/AppTheme.h"
#include "ui/config/Icons.h"

namespace vl::test {
namespace {

// Every picture fails at once.
class NoPictures final : public PictureCache {
public:
    // Rejects every request by throwing inside the coroutine; the co_return is what makes the body
    // a coroutine returning the task type, so the failure goes to whoever awaits the task.
    QCoro::Task<QString> getOrDownload(Webcam, bool, ImageCache::Wanted) override {
        throw std::runtime_error("no pictures here");
        co_return QString();
    }
};

class Locations : public HomeScreenFixture {
protected:
    // Paris, Oslo, an entry without a name, then "a.*b" (a name made of pattern characters).
    void places() {
        // The tests rely on the index order: Paris is 0 and the default selection, the unnamed
        // entry is 2, and "a.*b" is 3. Only Paris has a range, so Oslo gets the default 2500, and
        // the last two entries have no coordinates.
        assets.write(
            R"([{"location":"Paris","uri":"http://127.0.0.1:9/paris.jpg","lat":48.8,"lng":2.3,"range":900},
                         {"location":"Oslo","uri":"http://127.0.0.1:9/oslo.jpg","lat":59.9,"lng":10.7},
                         {"location":"","uri":"http://127.0.0.1:9/harbour-cam.jpg"},
                         {"location":"a.*b","uri":"http://127.0.0.1:9/x.jpg"}])");
    }

    // keyClicks types into the field key by key, as a user would, and settle lets the lists
    // refresh afterwards.
    void type(const QString& text) {
        QTest::keyClicks(content().searchField(), text);
        settle();
    }
};

TEST_F(Locations, TitleBarFollowsThePanel) {
    places();
    makeState();
    init();
    show({450, 720});
    HomeTitleBar* bar = content().titleBar();
    // While the panel is closed, the subtitle names the selection (Paris by default) and the arrow
    // points down.
    EXPECT_EQ(str(bar->menuButton()->toolTip()), "Locations");
    EXPECT_EQ(str(bar->subtitleLabel()->text()), "Paris");
    EXPECT_EQ(bar->arrowLabel()->text(), QString(QChar(Icons::arrowDropDown)));
    EXPECT_EQ(str(bar->settingsButton()->toolTip()), "Settings");

    QTest::mouseClick(bar->menuButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(screen->locationsOpen());
    EXPECT_EQ(str(bar->menuButton()->toolTip()), "Close locations");
    EXPECT_EQ(bar->menuButton()->text(), QString(QChar(Icons::menuOpen)));
    EXPECT_EQ(bar->arrowLabel()->text(), QString(QChar(Icons::arrowDropUp)));
    // While the panel is open the 3D view is flagged as hidden for input; the title button closes
    // the panel and clears the flag.
    EXPECT_TRUE(content().map3d()->isHiddenInput());

    QTest::mouseClick(bar->titleButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(screen->locationsOpen());
    EXPECT_FALSE(content().map3d()->isHiddenInput());
}

TEST_F(Locations, CompactTitleShowsTheAddressOfAnUnnamedSelection) {
    places();
    makeState();
    init();
    show({450, 720});
    // Entry 2 has no name, so the subtitle falls back to its address.
    state->select(2);
    settle();
    EXPECT_EQ(str(content().titleBar()->subtitleLabel()->text()), "http://127.0.0.1:9/harbour-cam.jpg");
}

TEST_F(Locations, EmptyCatalogueShowsItsNotesAndTheDefaultPlace) {
    assets.write("[]");
    makeState();
    init();
    show({450, 720});
    // With no entries there is no selection to name, the count reads zero, and the 3D view sits at
    // its default place: latitude 39, longitude -98, range 2500.
    EXPECT_EQ(str(content().titleBar()->subtitleLabel()->text()), "Select location");
    screen->openPanel();
    EXPECT_EQ(str(content().panelTitle()->text()), "Locations (0)");
    EXPECT_TRUE(content().panelList()->emptyLabel()->isVisible());
    EXPECT_EQ(str(content().panelList()->emptyLabel()->text()), "No webcams configured");
    Map3DView* view = content().map3d();
    EXPECT_EQ(view->lat(), 39.0);
    EXPECT_EQ(view->lng(), -98.0);
    EXPECT_EQ(view->range(), 2500);
}

TEST_F(Locations, SearchFiltersByDisplayNameAsPlainText) {
    struct Case {
        const char* typed;
        QStringList rows; // empty: the no-match note
        const char* note;
    };
    // Search is trimmed, case-blind and literal. Blanks alone show all four rows, "harbour" finds
    // the unnamed entry by its address, and ".*" or "[" match as text, never as a pattern, so ".*"
    // leaves only "a.*b". The note quotes the search trimmed and lower-cased, as "nowhere". The
    // title counts the whole catalogue, 4, whatever the filter.
    const Case cases[] = {
        {"   ", {"Paris", "Oslo", "", "a.*b"}, ""},
        {"PAR", {"Paris"}, ""},
        {"harbour", {""}, ""}, // found by its address, shown with an empty title
        {"a.*", {"a.*b"}, ""},
        {".*", {"a.*b"}, ""},
        {"  NoWhere ", {}, "No locations match \"nowhere\""},
        {"[", {}, "No locations match \"[\""},
    };
    places();
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both the field and the screen's search are reset, so each case types into an empty
        // search.
        content().searchField()->clear();
        screen->clearSearch();
        type(QString::fromUtf8(c.typed));
        WebcamList* list = content().panelList();
        EXPECT_EQ(str(content().panelTitle()->text()), "Locations (4)");
        if (c.rows.isEmpty()) {
            EXPECT_TRUE(list->noMatchLabel()->isVisible());
            EXPECT_EQ(str(list->noMatchLabel()->text()), c.note);
        } else {
            EXPECT_TRUE(list->view()->isVisible());
            EXPECT_EQ(rows(list), c.rows);
        }
    }
}

TEST_F(Locations, ClearButtonShowsOnlyWithTextAndEmptiesTheField) {
    places();
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    EXPECT_EQ(str(content().searchField()->placeholderText()), "Search locations…");
    EXPECT_FALSE(content().searchClear()->isVisible());
    type("os");
    EXPECT_TRUE(content().searchClear()->isVisible());
    EXPECT_EQ(rows(content().panelList()), QStringList{"Oslo"});
    QTest::mouseClick(content().searchClear(), Qt::LeftButton);
    settle();
    EXPECT_EQ(content().searchField()->text(), QString());
    EXPECT_FALSE(content().searchClear()->isVisible());
    EXPECT_EQ(rows(content().panelList()).size(), 4);
}

TEST_F(Locations, SearchStaysInForceInTheWideListAndAfterSettings) {
    places();
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    type("zzz");
    screen->resize(1100, 720);
    settle();
    // The text typed in the compact panel also filters the wide list after the resize.
    EXPECT_TRUE(content().wideList()->noMatchLabel()->isVisible());
    EXPECT_EQ(str(content().wideList()->noMatchLabel()->text()), "No locations match \"zzz\"");

    screen->resize(450, 720);
    settle();
    screen->openSettings();
    settle();
    ASSERT_NE(screen->settingsScreen(), nullptr);
    // While settings show there is no content at all, so the open panel and the search text must
    // outlast that and come back on closing.
    EXPECT_EQ(screen->content(), nullptr);
    screen->closeSettings();
    settle();
    EXPECT_TRUE(screen->locationsOpen());
    EXPECT_TRUE(content().panel()->isVisible());
    EXPECT_EQ(str(content().searchField()->text()), "zzz");
}

TEST_F(Locations, EscapeClosesTheOpenPanelOnly) {
    places();
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    content().searchField()->setFocus();
    settle();
    QTest::keyClick(content().searchField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(screen->locationsOpen());
    // Closed, and in the wide layout, Escape does nothing.
    QTest::keyClick(content().body(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(screen->locationsOpen());
    screen->resize(1100, 720);
    settle();
    // In the wide layout the Escape shortcut is switched off altogether.
    EXPECT_FALSE(content().escape()->isEnabled());
}

TEST_F(Locations, OpeningThePanelFocusesTheSearchSoEscapeClosesIt) {
    places();
    makeState();
    init();
    show({450, 720});
    QApplication::setActiveWindow(screen.get());
    // QApplication::focusWidget reports only the active window's focus, so the window must be
    // active before focus is checked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    struct Case {
        const char* name;
        std::function<QWidget*()> opener;
    };
    const Case cases[] = {
        {"the tab", [&] { return content().tab(); }},
        {"the title", [&] { return content().titleBar()->titleButton(); }},
        {"the menu button", [&] { return content().titleBar()->menuButton(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(screen->locationsOpen());
        QTest::mouseClick(c.opener(), Qt::LeftButton);
        settle();
        ASSERT_TRUE(screen->locationsOpen());
        EXPECT_EQ(QApplication::focusWidget(), content().searchField());
        // The key as the user presses it: to the window, which hands it to whatever has focus.
        QTest::keyClick(screen->windowHandle(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(screen->locationsOpen());
        EXPECT_FALSE(content().panel()->isVisible());
    }

    // Back from the settings screen the panel is open again, and Escape closes it as well.
    screen->openPanel();
    screen->openSettings();
    settle();
    screen->closeSettings();
    settle();
    ASSERT_TRUE(content().panel()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), content().searchField());
    QTest::keyClick(screen->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(screen->locationsOpen());
}

TEST_F(Locations, RowTapSelectsAndClosesThePanel) {
    places();
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    clickRow(content().panelList(), 1);
    EXPECT_EQ(state->selectedIndex, 1);
    EXPECT_FALSE(screen->locationsOpen());
    // The selected row again: nothing changes in the state, the panel still closes.
    screen->openPanel();
    clickRow(content().panelList(), 1);
    EXPECT_EQ(state->selectedIndex, 1);
    EXPECT_FALSE(screen->locationsOpen());
    // A filtered list selects by catalogue index, not by row.
    screen->openPanel();
    // "a.*" leaves one row; row 0 of the filtered list is catalogue entry 3, and its missing
    // coordinates put the 3D view at latitude 0.
    type("a.*");
    clickRow(content().panelList(), 0);
    EXPECT_EQ(state->selectedIndex, 3);
    EXPECT_EQ(content().map3d()->lat(), 0.0);

    screen->resize(1100, 720);
    settle();
    // The filter carries over to the wide list, whose row 0 is still entry 3.
    clickRow(content().wideList(), 0);
    EXPECT_EQ(state->selectedIndex, 3);
    EXPECT_EQ(rows(content().wideList()), QStringList{"a.*b"});
}

TEST_F(Locations, MapAndThreeDViewGetTheStateValues) {
    places();
    makeState();
    init();
    show();
    WebcamMap* map = content().webcamMap();
    EXPECT_EQ(map->webcams().size(), 4);
    EXPECT_EQ(map->selectedIndex(), 0);
    EXPECT_EQ(map->hoveredIndex(), std::nullopt);
    Map3DView* view = content().map3d();
    EXPECT_EQ(view->lat(), 48.8);
    EXPECT_EQ(view->lng(), 2.3);
    EXPECT_EQ(view->range(), 900);
    EXPECT_EQ(view->apiKey(), state->mapsApiKey);
    EXPECT_FALSE(view->isHiddenInput());
    clickRow(content().wideList(), 1);
    EXPECT_EQ(map->selectedIndex(), 1);
    EXPECT_EQ(view->lat(), 59.9);
    // Oslo has no range in the catalogue, so the view falls back to 2500.
    EXPECT_EQ(view->range(), 2500);
}

TEST_F(Locations, HoverReachesTheStateAndTheMap) {
    places();
    makeState();
    init();
    show();
    WebcamList* list = content().wideList();
    QWidget* viewport = list->view()->viewport();
    // Start-up work still finishing notifies too; only changes of the hover are of interest.
    QList<std::optional<int>> seen;
    std::optional<int> last = state->hoveredIndex;
    QObject::connect(state.get(), &AppState::changed, [&] {
        if (state->hoveredIndex != last) {
            last = state->hoveredIndex;
            seen << last;
        }
    });
    QTest::mouseMove(viewport, rowCentre(list, 1));
    settle();
    EXPECT_EQ(state->hoveredIndex, 1);
    EXPECT_EQ(content().webcamMap()->hoveredIndex(), 1);
    QTest::mouseMove(viewport, rowCentre(list, 2));
    settle();
    EXPECT_EQ(state->hoveredIndex, 2);
    // Leaving row 1 is told before entering row 2.
    EXPECT_EQ(seen, (QList<std::optional<int>>{1, std::nullopt, 2}));
    // A Leave event on the viewport, as when the pointer leaves the list, clears the hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    settle();
    EXPECT_EQ(state->hoveredIndex, std::nullopt);
    EXPECT_EQ(content().webcamMap()->hoveredIndex(), std::nullopt);
}

TEST_F(Locations, RowsAreTintedForSelectionAndHover) {
    places();
    makeState();
    init();
    show();
    // Row 0 is selected by default and row 2 is hovered, which leaves row 1 untinted.
    state->setHoveredIndex(2);
    settle();
    WebcamList* list = content().wideList();
    const QImage image = list->view()->viewport()->grab().toImage();
    const ColorScheme& scheme = AppTheme::current();
    // Mixes primary over surface channel by channel: alpha 0.15 gives 85% surface and 15% primary
    // for the selected tint, and 0.08 gives the hover tint.
    const auto blend = [&](qreal alpha) {
        const QColor a = scheme.surface, b = scheme.primary;
        return QColor::fromRgbF(a.redF() * (1 - alpha) + b.redF() * alpha,
                                a.greenF() * (1 - alpha) + b.greenF() * alpha,
                                a.blueF() * (1 - alpha) + b.blueF() * alpha);
    };
    const auto pixel = [&](int row) {
        const QRect r = list->view()->visualRect(list->model()->index(row));
        // Samples a fixed spot near the row's top right corner.
        return QColor(image.pixel(r.right() - 4, r.top() + 3));
    };
    EXPECT_TRUE(near(pixel(0), blend(0.15), 3)) << str(pixel(0).name());
    EXPECT_TRUE(near(pixel(1), scheme.surface, 3)) << str(pixel(1).name());
    EXPECT_TRUE(near(pixel(2), blend(0.08), 3)) << str(pixel(2).name());
}

TEST_F(Locations, ScrimTakesClicksOverTheMapAndCloses) {
    places();
    makeState();
    init();
    // At 700 wide, below 768, the screen uses the compact layout with its overlay panel.
    show({700, 720});
    screen->openPanel();
    int mapEvents = 0;
    struct Counter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                e->type() == QEvent::MouseMove) {
                ++*count;
            }
            // The filter counts events without consuming them, so the map's own handling is
            // unchanged.
            return false;
        }
    } counter;
    counter.count = &mapEvents;
    WebcamMap* map = content().webcamMap();
    map->installEventFilter(&counter);
    // A point on the map right of the panel.
    const QPoint onMap = map->mapTo(content().body(), QPoint(map->width() - 10, map->height() / 2));
    ASSERT_GT(onMap.x(), content().panel()->width());
    // At that point childAt finds the scrim rather than the map, because the scrim lies above the
    // map.
    QWidget* target = content().body()->childAt(onMap);
    EXPECT_EQ(target, content().scrim());
    QTest::mouseMove(content().scrim(), onMap);
    QTest::mouseClick(content().scrim(), Qt::LeftButton, {}, onMap);
    settle();
    // The map got no mouse events and nothing was selected; the click only closed the panel.
    EXPECT_EQ(mapEvents, 0);
    EXPECT_EQ(state->selectedIndex, 0);
    EXPECT_FALSE(screen->locationsOpen());
}

TEST_F(Locations, TypingWhileTheCountdownTicksKeepsFocusAndCursor) {
    places();
    // The saved state marks the wallpaper active; the fake clock then makes the state notify
    // between keystrokes, and each notice is counted in refreshes.
    dir.write("local/vistaloom/state.json", R"({"wallpaper_active":true})");
    makeState();
    init();
    show({450, 720});
    screen->openPanel();
    QLineEdit* field = content().searchField();
    field->setFocus();
    settle();
    int refreshes = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++refreshes; });
    type("Pa");
    clock.advance(std::chrono::seconds(1));
    settle();
    type("r");
    // The cursor is moved by hand so the checks show that later refreshes leave it where it is.
    field->setCursorPosition(1);
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_GE(refreshes, 2);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(str(field->text()), "Par");
    EXPECT_EQ(field->cursorPosition(), 1);
    EXPECT_EQ(rows(content().panelList()), QStringList{"Paris"});
}

TEST_F(Locations, TenThousandEntriesFilterAndScroll) {
    QByteArray text = "[";
    for (int i = 0; i < 10000; ++i) {
        // A comma goes before every entry but the first, giving "Spot 0" to "Spot 9999".
        text +=
            (i ? "," : "") +
            QStringLiteral(R"({"location":"Spot %1","uri":"http://127.0.0.1:9/s%1.jpg"})").arg(i).toUtf8();
    }
    assets.write(text + "]");
    // Warming the cache of ten thousand unreachable pictures would outlast the test.
    collaborators.imageCache = std::make_unique<NoPictures>();
    makeState();
    init();
    show();
    WebcamList* list = content().wideList();
    EXPECT_EQ(list->model()->rowCount(), 10000);
    list->view()->scrollToBottom();
    const int scrolled = list->view()->verticalScrollBar()->value();
    // Hovering the last entry, now scrolled into view, sets off a refresh of the list.
    state->setHoveredIndex(9999);
    settle();
    // A refresh keeps the scroll position.
    EXPECT_EQ(list->view()->verticalScrollBar()->value(), scrolled);
    // Calls the search handler directly; the lower-case text still matches, and only one of the
    // ten thousand names contains "spot 9999".
    screen->searchEdited(QStringLiteral("spot 9999"));
    EXPECT_EQ(rows(list), QStringList{"Spot 9999"});
}

} // namespace
} // namespace vl::test
