/*
 * Tests the home screen's update banner using a scripted update checker that always finds version
 * 2.0.0, holds its download for ten fake seconds, and then either installs or throws. The factory
 * goes into the state's collaborators before makeState, and startWithUpdate waits until the state
 * reports an update before showing the screen. Tests click, advance the fake clock and settle,
 * then compare the banner's text, spinner and button with the state's flags. They also check the
 * banner's layout against the crop row, the compact tab and the scrim.
 */
#include <QPushButton>

#include "ui/HomeScreenFixture.h"

namespace vl::test {
namespace {

// An update checker that finds version 2.0.0 and installs it when the test lets it.
class ScriptedUpdates final : public UpdateChecker {
public:
    QCoro::Task<UpdateCheck> check() override {
        UpdateCheck result;
        result.latestVersion = QStringLiteral("2.0.0");
        result.artifact = QStringLiteral("vistaloom-2.0.0-x64.exe");
        co_return result;
    }
    QCoro::Task<QString> download(QString fileName) override {
        // Held until the test lets the download finish.
        co_await clock->sleep(std::chrono::seconds(10));
        co_return fileName;
    }
    QCoro::Task<void> apply(QString) override {
        // A throw here is what ends the install with "Update failed".
        if (fails) {
            throw std::runtime_error("refused");
        }
        co_return;
    }
    Clock* clock = nullptr;
    bool fails = false;
};

class ScriptedUpdateFactory final : public UpdateCheckerFactory {
public:
    explicit ScriptedUpdateFactory(Clock& clock, bool fails)
        : _clock(clock)
        , _fails(fails) {}
    // Every checker it makes shares the test's clock and the fails setting.
    std::unique_ptr<UpdateChecker> create(QString) override {
        auto checker = std::make_unique<ScriptedUpdates>();
        checker->clock = &_clock;
        checker->fails = _fails;
        return checker;
    }

private:
    // A reference, so the factory must not outlive the clock it was given.
    Clock& _clock;
    bool _fails;
};

class Banner : public HomeScreenFixture {
protected:
    void startWithUpdate(bool installFails) {
        catalogue(1);
        collaborators.updateCheckers = std::make_shared<ScriptedUpdateFactory>(clock, installFails);
        makeState();
        init();
        // The check runs during start-up; the screen is shown only once its result is in the
        // state.
        ASSERT_TRUE(runUntil([&] { return state->hasUpdate(); }));
        show();
    }
};

TEST_F(Banner, AbsentWithoutAnUpdate) {
    catalogue(1);
    makeState();
    init();
    show();
    EXPECT_FALSE(content().banner()->isVisible());
    EXPECT_EQ(content().cropRow()->y(), 0);
}

TEST_F(Banner, InstallsAtOnceAndFollowsTheInstall) {
    struct Case {
        bool fails;
        const char* after;
    };
    for (const Case& c : {Case{false, "Updated to 2.0.0"}, Case{true, "Update failed"}}) {
        SCOPED_TRACE(c.after);
        // Disposes the previous case's state before building a new one with the other install
        // result.
        TearDown();
        startWithUpdate(c.fails);
        UpdateBanner* banner = content().banner();
        ASSERT_TRUE(banner->isVisible());
        // At the top of the main column, pushing the crop row down.
        EXPECT_EQ(banner->geometry().topLeft(), QPoint(0, 0));
        EXPECT_EQ(banner->width(), content().mainColumn()->width());
        // The crop row starts right below the banner.
        EXPECT_EQ(content().cropRow()->y(), banner->height());
        EXPECT_EQ(str(banner->textLabel()->text()), str(*state->updateStatus));

        QTest::mouseClick(banner->updateButton(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(state->updateApplying);
        EXPECT_EQ(str(banner->textLabel()->text()), "Downloading vistaloom-2.0.0-x64.exe…");
        EXPECT_TRUE(banner->spinner()->isVisible());
        EXPECT_EQ(banner->spinner()->size(), QSize(18, 18));
        EXPECT_FALSE(banner->updateButton()->isVisible());

        // Releases the held download, after which apply succeeds or throws.
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(runUntil([&] { return !state->updateApplying; }));
        settle();
        EXPECT_EQ(str(banner->textLabel()->text()), c.after);
        EXPECT_TRUE(banner->updateButton()->isVisible());
        EXPECT_TRUE(banner->updateButton()->isEnabled());
        EXPECT_FALSE(banner->spinner()->isVisible());
    }
}

TEST_F(Banner, WithoutStatusSaysWhichVersionIsReady) {
    startWithUpdate(false);
    state->updateStatus.reset();
    state->setHoveredIndex(0); // a notification, so the screen reads the state again
    settle();
    EXPECT_EQ(str(content().banner()->textLabel()->text()), "Update available: v2.0.0 is ready to install");
}

TEST_F(Banner, TheCompactTabNeverCoversItsText) {
    startWithUpdate(false);
    // The window's smallest size up to the widest compact one; the wide layout has no tab.
    for (const QSize size : {QSize(450, 500), QSize(600, 900), QSize(767, 600), QSize(1100, 720)}) {
        SCOPED_TRACE(size.width());
        screen->resize(size);
        settle();
        UpdateBanner* banner = content().banner();
        ASSERT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->width(), content().mainColumn()->width());
        QLabel* text = banner->textLabel();
        // Tall enough for its text wrapped at its width, so no line is clipped.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_TRUE(banner->rect().contains(text->geometry()));
        // The compact tab shows only below 768 pixels.
        EXPECT_EQ(content().tab()->isVisible(), size.width() < 768);
        if (content().tab()->isVisible()) {
            const QRect tab = frameOf(content().tab());
            EXPECT_FALSE(tab.intersects(frameOf(text)));
            for (QLabel* label : banner->findChildren<QLabel*>()) {
                EXPECT_FALSE(tab.intersects(frameOf(label))) << str(label->text());
            }
            EXPECT_FALSE(tab.intersects(frameOf(banner->updateButton())));
            // The tab stays where it always is.
            EXPECT_EQ(content().tab()->pos(), QPoint(0, 14));
        }
    }
}

TEST_F(Banner, ScrimCoversTheBannerButNotTheBottomBar) {
    startWithUpdate(false);
    screen->resize(700, 720);
    settle();
    screen->openPanel();
    UpdateBanner* banner = content().banner();
    const QPoint onButton =
        banner->updateButton()->mapTo(content().body(), banner->updateButton()->rect().center());
    // With the panel open, the scrim is the topmost widget over the update button's centre.
    EXPECT_EQ(content().body()->childAt(onButton), content().scrim());
    QTest::mouseClick(content().scrim(), Qt::LeftButton, {}, onButton);
    settle();
    // The scrim took the click, so no install began.
    EXPECT_FALSE(state->updateApplying);
    screen->openPanel();
    // The bottom bar stays clickable while the panel is open, and the click leaves the panel open.
    QTest::mouseClick(bar().upsampleBox()->box(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(state->aiUpsample);
    EXPECT_TRUE(screen->locationsOpen());
}

} // namespace
} // namespace vl::test
