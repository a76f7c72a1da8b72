/*
 * Checks the home screen's bottom bar against the app state built by the home-screen fixture. It
 * covers the status line and countdown, sideways scrolling of the strip by wheel or touchpad, the
 * bar's placement after each way the screen can be rebuilt, monitor chips, the controlled check
 * boxes with their ring, badge and error icon, run-at-login refusal, the wallpaper button, and the
 * links. Many tests tear the screen down first, then dispose the state and wait for its spawned
 * work, before building again.
 */
#include <functional>
#include <ostream>

#include <QDesktopServices>
#include <QFile>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QToolTip>
#include <QWheelEvent>

#include "support/BuildConfig.h"
#include "support/ScriptedHttpServer.h"
#include "ui/HomeScreenFixture.h"

namespace vl::test {
namespace {

using Checkbox = HomeBottomBar::Checkbox;
using MonitorToggle = HomeBottomBar::MonitorToggle;

// Receives the links the desktop would open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Slot registered with QDesktopServices, so clicked links are collected instead of opened.
    void open(const QUrl& url) { urls << url; }
};

// Run-at-login that starts disabled, and on a request to enable reports whether the change was
// accepted.
class RunAtLoginAnswer final : public RunAtLogin {
public:
    explicit RunAtLoginAnswer(bool accepts)
        : _accepts(accepts) {}
    QCoro::Task<bool> isEnabled() override { co_return false; }
    QCoro::Task<void> ensureUpdated() override { co_return; }
    QCoro::Task<bool> setEnabled(bool) override { co_return bool(_accepts); }

private:
    bool _accepts;
};

class BottomBar : public HomeScreenFixture {};

// Outside wallpaper mode there is no countdown label, so the status line is exactly the state's
// status.
TEST_F(BottomBar, StatusLineAddsTheCountdownOnlyInWallpaperMode) {
    catalogue(2);
    makeState();
    init();
    show();
    EXPECT_FALSE(state->nextRefreshLabel());
    EXPECT_EQ(str(bar().statusLabel()->text()), str(state->status));
    EXPECT_EQ(str(bar().wallpaperButton()->text()), "Set as wallpaper");
}

// State starts in wallpaper mode. After 55 s the status gains "  ·  1m 5s", which is 65 s left, so
// the countdown started at 120 s.
TEST_F(BottomBar, StatusLineCountsDownWhileWallpaperModeRuns) {
    catalogue(2);
    dir.write("local/vistaloom/state.json", R"({"wallpaper_active":true})");
    makeState();
    init();
    show();
    waitForSpawned();
    clock.advance(std::chrono::seconds(55));
    settle();
    EXPECT_EQ(str(bar().statusLabel()->text()), str(state->status) + "  ·  1m 5s");
    EXPECT_EQ(str(bar().wallpaperButton()->text()), "Stop wallpaper");
    // Never cut: the label is as wide as its text.
    EXPECT_GE(bar().statusLabel()->width(), bar().statusLabel()->sizeHint().width());
}

// At 450 px the strip scrolls instead of shrinking. The button stays shown in the row and the
// label keeps its full hinted width. At 2400 px there is nothing left to scroll.
TEST_F(BottomBar, ScrollsSidewaysInsteadOfCutting) {
    catalogue(2);
    makeState();
    init();
    // The status settles first (the unreachable pictures fail), so its width is final.
    waitForSpawned();
    show({450, 720});
    QScrollBar* sideways = bar().scrollArea()->horizontalScrollBar();
    EXPECT_GT(sideways->maximum(), 0);
    EXPECT_TRUE(bar().wallpaperButton()->isVisibleTo(bar().scrollArea()->widget()));
    EXPECT_EQ(bar().statusLabel()->width(), bar().statusLabel()->sizeHint().width());
    screen->resize(2400, 720);
    settle();
    EXPECT_EQ(sideways->maximum(), 0);
}

// A turn of the wheel (or a touchpad swipe) with the pointer over `target`, as the window
// system delivers it (spontaneous, as QTest marks its mouse events): to the widget under the
// pointer, from which it travels up to its parents until one takes it.
void wheelOver(QWidget* target, QPoint angle, QPoint pixels = {}) {
    // The wheel lands at the widget's centre. The two point arguments are the pixel delta and then
    // the angle delta. The event is not inverted.
    const QPointF at = QRectF(target->rect()).center();
    QWheelEvent e(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    // The event is marked spontaneous, as one from the window system would be.
    QSpontaneKeyEvent::setSpontaneous(&e);
    // notify(), not sendEvent(), which would mark it as sent by the program.
    QApplication::instance()->notify(target, &e);
}

// Where the bar and its button stand in the window.
struct BarPlacement {
    QRect bar, viewport, row, button;
    // Compared as a whole so that any moved rectangle fails the check, and printed by PrintTo
    // below.
    bool operator==(const BarPlacement&) const = default;
};

// Found by GoogleTest, so a failed placement comparison prints each rectangle as position and size
// instead of raw bytes.
void PrintTo(const BarPlacement& p, std::ostream* os) {
    const auto rect = [os](const char* name, QRect r) {
        *os << name << " " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << "; ";
    };
    rect("bar", p.bar);
    rect("viewport", p.viewport);
    rect("row", p.row);
    rect("button", p.button);
}

// The three ways the screen can be rebuilt, each at three widths, give nine cases. The last width,
// 450, is narrow enough to scroll.
TEST_F(BottomBar, SitsOnTheWindowsEdgeAfterEveryFreshBuild) {
    struct Build {
        const char* name;
        std::function<void(QSize)> make;
    };
    const QList<Build> builds = {
        // The first build is the state's first reading: start-up runs after it.
        {"first start",
         [&](QSize size) {
             makeState();
             show(size);
             init();
             waitForSpawned();
             settle();
         }},
        {"back from settings",
         [&](QSize size) {
             makeState();
             init();
             waitForSpawned();
             show(size);
             screen->openSettings();
             settle();
             screen->closeSettings();
             settle();
         }},
        // Hiding the window drops the screen; showing it builds a new one.
        {"shown from the tray",
         [&](QSize size) {
             makeState();
             init();
             waitForSpawned();
             show(size);
             screen.reset();
             show(size);
         }},
    };
    const QSize sizes[] = {{1600, 720}, {1100, 720}, {450, 720}};
    catalogue(2);
    for (const Build& build : builds) {
        for (const QSize size : sizes) {
            SCOPED_TRACE(testing::Message() << build.name << " " << size.width());
            build.make(size);
            QScrollArea* area = bar().scrollArea();
            // Reads the frames again on each call, so it can be compared before and after a
            // resize.
            const auto placed = [&] {
                return BarPlacement{frameOf(&bar()), frameOf(area->viewport()), frameOf(area->widget()),
                                    frameOf(bar().wallpaperButton())};
            };
            const BarPlacement fresh = placed();
            // On the window's bottom edge, the row filling the strip and the button in its middle.
            EXPECT_EQ(fresh.bar.bottom(), screen->rect().bottom());
            EXPECT_TRUE(fresh.bar.contains(fresh.viewport));
            EXPECT_EQ(fresh.row.height(), fresh.viewport.height());
            // The button sits centred vertically within 1 px, with at least 4 px below it. For a
            // viewport spanning 0 to 47 and a button spanning 10 to 37, above and below are both
            // 10.
            const int above = fresh.button.top() - fresh.viewport.top();
            const int below = fresh.viewport.bottom() - fresh.button.bottom();
            EXPECT_LE(std::abs(above - below), 1);
            EXPECT_GE(below, 4);
            // Exactly as a resize would lay it out.
            screen->resize(size + QSize(1, 0));
            settle();
            screen->resize(size);
            settle();
            EXPECT_EQ(placed(), fresh);
            // The screen goes before the state is disposed, and spawned work is waited for, so the
            // next build starts clean.
            screen.reset();
            state->dispose();
            waitForSpawned();
            state.reset();
        }
    }
}

// At 698 px the strip scrolls and the button starts outside the viewport.
TEST_F(BottomBar, TheWheelScrollsTheStripSideways) {
    catalogue(2);
    makeState();
    init();
    waitForSpawned();
    show({698, 720});
    QScrollArea* area = bar().scrollArea();
    QScrollBar* sideways = area->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    QPushButton* button = bar().wallpaperButton();
    const auto buttonInView = [&] {
        const QRect inView(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
        return area->viewport()->rect().contains(inView);
    };
    ASSERT_FALSE(buttonInView());

    struct Case {
        const char* name;
        std::function<QWidget*()> over;
        QPoint angle;  // one notch towards the strip's end
        QPoint pixels; // what a touchpad adds
    };
    const Case cases[] = {
        {"mouse wheel over the status", [&] { return bar().statusLabel(); }, {0, -120}, {}},
        {"mouse wheel over a check box", [&] { return bar().upsampleBox()->box(); }, {0, -120}, {}},
        {"mouse wheel over a chip", [&] { return bar().chips().first(); }, {0, -120}, {}},
        {"tilted wheel over the button", [&] { return bar().wallpaperButton(); }, {-120, 0}, {}},
        {"touchpad over the status", [&] { return bar().statusLabel(); }, {0, -120}, {0, -40}},
    };
    // Each case starts from the left. One notch must already scroll, and up to 50 notches must
    // bring the button into view. The reversed deltas must then return the strip to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sideways->setValue(0);
        wheelOver(c.over(), c.angle, c.pixels);
        EXPECT_GT(sideways->value(), 0);
        for (int turn = 0; turn < 50 && !buttonInView(); ++turn) {
            wheelOver(c.over(), c.angle, c.pixels);
        }
        EXPECT_TRUE(buttonInView());
        for (int turn = 0; turn < 50 && sideways->value() > 0; ++turn) {
            wheelOver(c.over(), -c.angle, -c.pixels);
        }
        EXPECT_EQ(sideways->value(), 0);
    }
}

// One display gives one chip. Four displays give chips for only the first three. A saved index of
// 3, the fourth monitor, leaves no chip selected.
TEST_F(BottomBar, ChipsForTheFirstThreeMonitors) {
    struct Case {
        QList<QSizeF> displays;
        const char* state;
        QStringList chips;
        int selected; // -1: none
    };
    const Case cases[] = {
        {{{1920, 1080}}, "{}", {"1"}, 0},
        {{{1920, 1080}, {2560.4, 1440.9}, {800, 600}, {1024, 768}}, "{}", {"1", "2", "3"}, 0},
        {{{1920, 1080}, {2560, 1440}, {800, 600}, {1024, 768}},
         R"({"monitor_index":3})",
         {"1", "2", "3"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TempDataDir local;
        ScopedCatalogue cams(local);
        cams.writeCams({QStringLiteral("http://127.0.0.1:9/a.jpg")});
        local.write("local/vistaloom/state.json", c.state);
        FakeClock localClock;
        AppCollaborators with;
        // The displays are fixed to this case's list rather than read from the system.
        with.monitors = std::make_shared<FixedMonitors>(c.displays);
        AppState s(localClock, std::move(with));
        wait(s.init());
        HomeBottomBar bottom(s, {});
        QStringList numbers;
        int selected = -1;
        for (int i = 0; i < bottom.chips().size(); ++i) {
            numbers << bottom.chips()[i]->text();
            if (bottom.chips()[i]->selected()) {
                selected = i;
            }
        }
        EXPECT_EQ(numbers, c.chips);
        EXPECT_EQ(selected, c.selected);
        s.dispose();
        waitForSpawned();
    }
}

TEST_F(BottomBar, ChipClickChoosesTheMonitor) {
    catalogue(1);
    // Fractional sizes are shown truncated in the tooltip, 2560.4 by 1440.9 becoming 2560x1440.
    // Clicking the second chip makes it the state's monitor and moves the selection to it.
    makeState({{1920, 1080}, {2560.4, 1440.9}});
    init();
    show();
    ASSERT_EQ(bar().chips().size(), 2);
    EXPECT_EQ(str(bar().chips()[1]->toolTip()), "Monitor 2 (2560x1440)");
    QTest::mouseClick(bar().chips()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(state->monitorIndex, 1);
    EXPECT_TRUE(bar().chips()[1]->selected());
    EXPECT_FALSE(bar().chips()[0]->selected());
}

// Truncation, not rounding: 1440.9 becomes 1440.
TEST(MonitorToggleChip, TooltipCutsTheSizeTowardZero) {
    EXPECT_EQ(str(MonitorToggle::tooltipFor(1, {2560.4, 1440.9})), "Monitor 1 (2560x1440)");
    EXPECT_EQ(str(MonitorToggle::tooltipFor(3, {1920, 1080})), "Monitor 3 (1920x1080)");
}

// Clicking an already selected chip still calls the callback, and the chip stays selected.
TEST(MonitorToggleChip, EveryClickCallsOnTapSelectedOrNot) {
    int taps = 0;
    MonitorToggle chip(1, [&] { ++taps; });
    chip.set({1920, 1080}, true);
    chip.resize(chip.sizeHint());
    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    EXPECT_TRUE(chip.selected());
    // 8 pixels of padding either side of the number.
    EXPECT_GE(chip.sizeHint().width(), QFontMetrics(chip.font()).horizontalAdvance(QStringLiteral("1")) + 16);
}

// Each indicator follows its own input. The ring shows only when busy, and carries the given
// progress. The badge shows only for a queue position above 0: queue 0 while busy shows the ring
// and no badge. The error icon shows when there is error text, which becomes its tooltip.
TEST(HomeCheckbox, RingBadgeAndErrorAreIndependent) {
    struct Case {
        const char* name;
        bool busy;
        std::optional<double> progress;
        std::optional<int> queue;
        std::optional<QString> error;
        bool ring, badge, errorIcon;
    };
    const Case cases[] = {
        {"plain", false, std::nullopt, std::nullopt, std::nullopt, false, false, false},
        {"spinning", true, std::nullopt, std::nullopt, std::nullopt, true, false, false},
        {"half", true, 0.5, std::nullopt, std::nullopt, true, false, false},
        {"queue 0", true, std::nullopt, 0, std::nullopt, true, false, false},
        {"queue 1", false, std::nullopt, 1, std::nullopt, false, true, false},
        {"all three", true, 0.25, 3, QStringLiteral("boom"), true, true, true},
        {"error only", false, std::nullopt, std::nullopt, QStringLiteral("bad"), false, false, true},
    };
    Checkbox box(QStringLiteral("AI upsample"), {});
    box.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.set(true, c.busy, c.progress, c.queue, c.error);
        EXPECT_EQ(box.ring()->isVisible(), c.ring);
        EXPECT_EQ(box.ring()->progress(), c.progress);
        EXPECT_EQ(box.badge()->isVisible(), c.badge);
        if (c.badge) {
            EXPECT_EQ(box.badge()->text(), QString::number(*c.queue));
        }
        EXPECT_EQ(box.errorIcon()->isVisible(), c.errorIcon);
        EXPECT_EQ(box.errorIcon()->toolTip(), c.error.value_or(QString()));
    }
    EXPECT_EQ(box.ring()->size(), QSize(12, 12));
    EXPECT_EQ(box.badge()->size(), QSize(16, 16));
    EXPECT_EQ(box.errorIcon()->size(), QSize(14, 14));
    EXPECT_GE(box.height(), 32);
}

// The box only reports the value the user asks for. What it shows changes only through set(), and
// a click on the label asks nothing.
TEST(HomeCheckbox, IsControlledAndOnlyTheBoxIsClickable) {
    QList<bool> asked;
    Checkbox box(QStringLiteral("Run at startup"), [&](bool v) { asked << v; });
    box.resize(box.sizeHint());
    box.show();
    QTest::mouseClick(box.box(), Qt::LeftButton);
    EXPECT_EQ(asked, QList<bool>{true});
    // Nothing changed the value, so the box still shows it.
    EXPECT_FALSE(box.box()->isChecked());
    QTest::mouseClick(box.label(), Qt::LeftButton);
    EXPECT_EQ(asked.size(), 1);
    box.set(true);
    EXPECT_TRUE(box.box()->isChecked());
    QTest::mouseClick(box.box(), Qt::LeftButton);
    EXPECT_EQ(asked, (QList<bool>{true, false}));
    EXPECT_TRUE(box.box()->isChecked());
}

// 14 + 600 + 10 = 624 characters, and the tooltip must show all of them.
TEST(HomeCheckbox, ErrorTooltipShowsTheWholeText) {
    const QString long_ =
        QStringLiteral("ComfyUI said: ") + QString(600, u'x') + QStringLiteral(" (the end)");
    Checkbox box(QStringLiteral("AI aspect ratio fill"), {});
    box.set(true, false, std::nullopt, std::nullopt, long_);
    box.show();
    QWidget* icon = box.errorIcon();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), icon->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(icon, &help);
    EXPECT_EQ(QToolTip::text(), long_);
    QToolTip::hideText();
}

TEST_F(BottomBar, RefusedRunAtLoginLeavesTheBoxClear) {
    // Both answers run in one fixture, so the screen and state from the previous round are dropped
    // before rebuilding with the new run-at-login.
    for (const bool accepts : {false, true}) {
        SCOPED_TRACE(accepts);
        screen.reset();
        if (state) {
            state->dispose();
            waitForSpawned();
            state.reset();
        }
        catalogue(1);
        collaborators.runAtLogin = std::make_shared<RunAtLoginAnswer>(accepts);
        makeState();
        init();
        show();
        Checkbox* box = bar().runAtStartupBox();
        EXPECT_EQ(str(box->label()->text()), "Run at startup");
        QTest::mouseClick(box->box(), Qt::LeftButton);
        waitForSpawned();
        settle();
        // The box follows what the run-at-login answered, not the click: a refusal leaves it
        // clear.
        EXPECT_EQ(state->runAtStartup, accepts);
        EXPECT_EQ(box->box()->isChecked(), accepts);
    }
}

// Ticking upsample also ticks fill, and unticking fill clears both boxes.
TEST_F(BottomBar, UpsampleTicksFillAndUntickingFillClearsBoth) {
    catalogue(1);
    makeState();
    init();
    show();
    QTest::mouseClick(bar().upsampleBox()->box(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(bar().upsampleBox()->box()->isChecked());
    EXPECT_TRUE(bar().aspectFillBox()->box()->isChecked());
    QTest::mouseClick(bar().aspectFillBox()->box(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(bar().upsampleBox()->box()->isChecked());
    EXPECT_FALSE(bar().aspectFillBox()->box()->isChecked());
}

// While the state is busy fetching the picture, the button is disabled. After the 30 s head
// timeout on the clock the apply fails and the button is enabled again.
TEST_F(BottomBar, WallpaperButtonWaitsForASlowPicture) {
    ScriptedHttpServer pictures;
    // Silent until the download gives up: the apply fails without ever reaching the desktop.
    ScriptedResponse slow;
    slow.neverRespond = true;
    pictures.route("/slow.jpg", slow);
    assets.writeCams({pictures.url(QStringLiteral("/slow.jpg")).toString()});
    makeState();
    init();
    show();
    QPushButton* button = bar().wallpaperButton();
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return pictures.count("/slow.jpg") == 1; }));
    settle();
    EXPECT_TRUE(state->busy);
    EXPECT_FALSE(button->isEnabled());
    // The download waits 30 s for the answer's head; then the mode stays off and the button
    // comes back.
    clock.advance(30s);
    ASSERT_TRUE(runUntil([&] { return !state->busy; }));
    settle();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(state->wallpaperActive);
    EXPECT_EQ(str(button->text()), "Set as wallpaper");
}

// An empty catalogue leaves wallpaper mode off and puts the catalogue message in the status line.
TEST_F(BottomBar, WallpaperButtonWithEmptyCatalogueChangesNothing) {
    assets.write("[]");
    makeState();
    init();
    show();
    QPushButton* button = bar().wallpaperButton();
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    waitForSpawned();
    settle();
    EXPECT_FALSE(state->wallpaperActive);
    EXPECT_EQ(str(button->text()), "Set as wallpaper");
    EXPECT_EQ(str(bar().statusLabel()->text()), "No webcams found in webcams.json");
}

TEST_F(BottomBar, LinksGoToTheDesktop) {
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    catalogue(1);
    makeState();
    init();
    show();
    EXPECT_EQ(str(bar().reportBrokenButton()->toolTip()), "Report broken");
    EXPECT_EQ(str(bar().donateButton()->toolTip()), "Donate");
    QTest::mouseClick(bar().reportBrokenButton(), Qt::LeftButton);
    QTest::mouseClick(bar().donateButton(), Qt::LeftButton);
    // A link that does not parse goes nowhere.
    HomeBottomBar::_launch(QUrl(QStringLiteral("https://[::1"), QUrl::StrictMode));
    // The handlers are removed before the ASSERT, so a failed count cannot leave them installed
    // for later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl(QString::fromUtf8(build::reportBrokenUri)));
    EXPECT_EQ(catcher.urls[0].scheme(), QStringLiteral("mailto"));
    // The donate link is the build's updates base URL. The invalid link never reached the catcher,
    // so only two links were caught.
    EXPECT_EQ(catcher.urls[1], QUrl(QString::fromUtf8(build::updatesBaseUrl)));
}

// The settings button opens the settings screen and shows it.
TEST_F(BottomBar, ComfySettingsOpensTheSettingsScreen) {
    catalogue(1);
    makeState();
    init();
    show();
    EXPECT_EQ(str(bar().comfySettingsButton()->toolTip()), "ComfyUI Settings");
    QTest::mouseClick(bar().comfySettingsButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(screen->settingsOpen());
    ASSERT_NE(screen->settingsScreen(), nullptr);
    EXPECT_TRUE(screen->settingsScreen()->isVisible());
}

} // namespace
} // namespace vl::test

#include "BottomBarTest.moc"
