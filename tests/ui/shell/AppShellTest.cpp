/*
 * Checks the application shell. It covers which start arguments mean a hidden tray start, where
 * the window is placed in a work area, and the lifecycle driven through the fixture's start. That
 * lifecycle includes the tray icon and its menu, closing and minimising, a second instance, an
 * unreadable icon and exit. CapturedStderr routes file descriptor 2 into a temporary file so a
 * test can read what was printed. menuItem looks tray menu entries up by their data key.
 */
#include <unistd.h>

#include <cstdio>

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryFile>

#include "ShellFixture.h"
#include "platform/SystemTheme.h"
#include "ui/screens/HomeScreen.h"
#include "ui/shell/VistaloomApp.h"
#include "ui/shell/WindowPlacement.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// Everything written to standard error while it lives.
class CapturedStderr {
public:
    // stdio's buffer is flushed before the swap so earlier output is not written into the file. A
    // duplicate of the old descriptor is kept so it can be put back.
    CapturedStderr() {
        _file.open();
        std::fflush(stderr);
        _saved = dup(2);
        dup2(_file.handle(), 2);
    }
    ~CapturedStderr() { restore(); }
    // Restores descriptor 2 first, so everything captured is flushed into the file and later
    // output goes back to the real stream. A file that cannot be reopened gives an empty string.
    QString text() {
        restore();
        QFile f(_file.fileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    // Runs at most once: _saved is -1 after the first restore, so both text and the destructor may
    // call it.
    void restore() {
        if (_saved >= 0) {
            std::fflush(stderr);
            dup2(_saved, 2);
            close(_saved);
            _saved = -1;
        }
    }
    QTemporaryFile _file;
    int _saved = -1;
};

// Matches the action's data string, not its label. Returns nullptr when no action carries the key.
QAction* menuItem(QMenu* menu, const QString& key) {
    for (QAction* action : menu->actions()) {
        if (action->data().toString() == key) {
            return action;
        }
    }
    return nullptr;
}

// Any whole argument equal to --tray, --hidden, --minimized, -tray or -m, in any position, starts
// hidden. A different case, an appended value or a mere prefix does not.
TEST(TrayArgs, OnlyWholeCaseSensitiveFlagsStartHidden) {
    const struct {
        const char* name;
        QStringList args;
        bool hidden;
    } cases[] = {
        {"tray", {"--tray"}, true},
        {"hidden", {"--hidden"}, true},
        {"minimized", {"--minimized"}, true},
        {"single dash tray", {"-tray"}, true},
        {"m", {"-m"}, true},
        {"m after others", {"--verbose", "x", "-m"}, true},
        {"capitals", {"--TRAY"}, false},
        {"with a value", {"--tray=1"}, false},
        {"prefix only", {"--tr"}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppShell::_isTrayArg(c.args), c.hidden) << c.name;
    }
}

// In a 1920 x 1080 area, a 1100 x 720 window goes to ((1920 - 1100) / 2, (1080 - 720) / 2) = (410,
// 180). The result is offset by the area's origin, as with 1920 + 90 = 2010 on the second screen.
// A side that does not fit is pinned to the area's near edge. So y is 0 for a 720-high window in a
// 680-high area, and a window larger both ways sits at the area's top-left.
TEST(WindowPlacement, CentresInTheWorkAreaAndKeepsTheTitleBarReachable) {
    const struct {
        const char* name;
        QRect area;
        QSize window;
        QPoint expected;
    } cases[] = {
        {"fits", {0, 0, 1920, 1080}, {1100, 720}, {410, 180}},
        {"work area below a top panel", {0, 40, 1920, 1040}, {1100, 720}, {410, 200}},
        {"second screen", {1920, 0, 1280, 1024}, {1100, 720}, {2010, 152}},
        {"exactly the area", {0, 0, 1100, 720}, {1100, 720}, {0, 0}},
        {"taller than the area", {0, 0, 1280, 680}, {1100, 720}, {90, 0}},
        {"wider than the area", {100, 50, 1000, 900}, {1100, 720}, {100, 140}},
        {"larger than a 150 % screen", {0, 0, 1280, 680}, {1920, 1080}, {0, 0}},
        {"larger, area not at the origin", {-1280, 30, 1280, 690}, {1920, 1080}, {-1280, 30}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centredPosition(c.area, c.window), c.expected) << c.name;
    }
}

class AppShellTest : public ShellFixture {};

// With two screens, placing the cursor on the second one decides where the window opens.
TEST_F(AppShellTest, NoArgumentsShowsTheWindowCentredOnTheCursorsScreen) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* right = screens[1];
    QCursor::setPos(right->geometry().center());

    start({});
    ASSERT_TRUE(runUntil([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shell->_windowVisible.value());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vistaloom"));
    EXPECT_EQ(window->size(), QSize(1100, 720));
    EXPECT_EQ(window->minimumSize(), QSize(450, 500));
    EXPECT_EQ(window->frameGeometry().topLeft(),
              centredPosition(right->availableGeometry(), window->frameGeometry().size()));
    EXPECT_EQ(window->screen(), right);
    EXPECT_EQ(endCode, std::nullopt);

    // Resizing below the minimum is held at 450 x 500.
    window->resize(100, 100);
    EXPECT_EQ(window->size(), QSize(450, 500));
    // The home screen is the root's, and it made the state.
    ASSERT_NE(shell->root(), nullptr);
    EXPECT_NE(shell->root()->homeScreen(), nullptr);
    EXPECT_EQ(statesMade, 1);
}

// A --tray start keeps the window hidden, makes no state and writes no settings.toml until a tray
// Trigger. Two Triggers still make only one state.
TEST_F(AppShellTest, HiddenStartMakesNoStateUntilTheTrayIconIsClicked) {
    packageTrayIcon();
    start({"--tray"});
    processEvents(50ms);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(shell->_windowVisible.value());
    EXPECT_EQ(shell->holder.existing(), nullptr);
    EXPECT_EQ(shell->root()->homeScreen(), nullptr);
    ASSERT_TRUE(waitForSpawned());
    EXPECT_FALSE(QFileInfo::exists(dir.file("settings.toml")));

    ASSERT_NE(shell->tray(), nullptr);
    emit shell->tray()->activated(QSystemTrayIcon::Trigger);
    emit shell->tray()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    EXPECT_NE(shell->root()->homeScreen(), nullptr);
    EXPECT_EQ(statesMade, 1);
    ASSERT_TRUE(waitForSpawned());
    EXPECT_TRUE(QFileInfo::exists(dir.file("settings.toml")));

    // Other clicks on the icon do nothing.
    window->hide();
    emit shell->tray()->activated(QSystemTrayIcon::Context);
    emit shell->tray()->activated(QSystemTrayIcon::DoubleClick);
    processEvents(20ms);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AppShellTest, ClosingHidesAndTearsTheScreenDownWhileTheStateRunsOn) {
    packageTrayIcon();
    start({});
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(waitForSpawned());
    CountingState* s = countingState();
    ASSERT_NE(s, nullptr);
    // An active wallpaper and a scheduled refresh give the state work to do after the window
    // closes.
    s->wallpaperActive = true;
    s->_scheduleNextRefresh();
    QPointer<HomeScreen> first = shell->root()->homeScreen();
    ASSERT_TRUE(first);
    QPixmapCache::insert(QStringLiteral("probe"), QPixmap(8, 8));

    // close returns false because the window only hides, while the home screen is destroyed and
    // the pixmap cache emptied.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(shell->_windowVisible.value());
    EXPECT_FALSE(first);
    QPixmap found;
    EXPECT_FALSE(QPixmapCache::find(QStringLiteral("probe"), &found));

    // Advancing the test clock by 121 s yields exactly one tick while the window is hidden.
    clock.advance(121s);
    EXPECT_EQ(s->ticks, 1);

    // Show from the tray menu builds a new home screen on the same state object.
    menuItem(shell->trayMenu(), "show")->trigger();
    ASSERT_TRUE(runUntil([&] { return window->isVisible() && shell->root()->homeScreen() != nullptr; }));
    EXPECT_EQ(statesMade, 1);
    EXPECT_EQ(&shell->holder.read(), s);
}

TEST_F(AppShellTest, MinimisingKeepsTheScreen) {
    start({});
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    QPointer<HomeScreen> screen = shell->root()->homeScreen();
    // Minimising, unlike closing, keeps the home screen alive and the visible flag set.
    window->showMinimized();
    ASSERT_TRUE(runUntil([&] { return window->isMinimized(); }));
    EXPECT_TRUE(screen);
    EXPECT_TRUE(shell->_windowVisible.value());
}

TEST_F(AppShellTest, ALaterStartRestoresTheWindowUnlessItAsksForTheTray) {
    start({});
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    window->showMinimized();
    ASSERT_TRUE(runUntil([&] { return window->isMinimized(); }));

    // acquire fails while the running shell holds the guard. With --tray the minimised window is
    // left alone, while no arguments restore and activate it.
    SingleInstanceService later(dir.dataDir(), clock);
    // The running instance answers after it has acted on the start.
    EXPECT_FALSE(wait(later.acquire({"--tray"}, [](QStringList) {})));
    EXPECT_TRUE(window->isMinimized());

    EXPECT_FALSE(wait(later.acquire({}, [](QStringList) {})));
    ASSERT_TRUE(runUntil([&] { return !window->isMinimized() && window->isActiveWindow(); }));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppShellTest, ASecondInstanceEndsWithoutShowingAnything) {
    // The guard is taken before start, so start ends with code 0 and builds no root, tray or
    // state.
    SingleInstanceService first(dir.dataDir(), clock);
    ASSERT_TRUE(wait(first.acquire({}, [](QStringList) {})));
    start({});
    EXPECT_EQ(endCode, 0);
    EXPECT_EQ(shell->root(), nullptr);
    EXPECT_EQ(shell->tray(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(statesMade, 0);
    wait(first.release());
}

TEST_F(AppShellTest, AnUnreadableTrayIconPrintsOneLineAndTheWindowWorks) {
    const struct {
        const char* name;
        std::optional<QByteArray> content;
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"not an image", QByteArray("just some text, not an icon")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first removes the icon file, then rewrites it only when the case gives
        // content.
        QFile::remove(dir.root() + "/packaged/assets/tray-icon.ico");
        if (c.content) {
            dir.write(QStringLiteral("packaged/assets/tray-icon.ico"), *c.content);
        }
        // Each case builds its own window, shell and state, with no system theme, and shares only
        // the guard and clock with the fixture.
        std::unique_ptr<CountingState> localState;
        MainWindow local;
        ShellOptions options;
        options.guard = &guard;
        options.stateFactory = [&] {
            localState = std::make_unique<CountingState>(clock);
            return localState.get();
        };
        options.systemTheme = [] { return std::unique_ptr<SystemTheme>(); };
        AppShell localShell(local, std::move(options));
        // Capture starts after the shell is built, so only output from main is read.
        CapturedStderr err;
        wait(localShell.main({"--tray"}));
        const QStringList lines = err.text().split('\n', Qt::SkipEmptyParts);
        const QStringList ours = lines.filter(QRegularExpression("^tray init failed: "));
        ASSERT_EQ(ours.size(), 1) << lines.join('\n').toStdString();
        // The single failure line must name the icon path.
        EXPECT_TRUE(ours[0].contains(AppShell::trayIconPath())) << ours[0].toStdString();
        EXPECT_EQ(localShell.tray(), nullptr);
        EXPECT_EQ(localShell.trayMenu(), nullptr);
        ASSERT_NE(localShell.root(), nullptr);
        wait(localShell._bringToForeground());
        EXPECT_TRUE(local.isVisible());
        // Releasing the guard, hiding the window and disposing of the state let the next case
        // start a fresh shell.
        wait(guard.release());
        local.hide();
        ASSERT_NE(localState, nullptr);
        localState->dispose();
        ASSERT_TRUE(waitForSpawned());
    }
}

// The guard file instance.json must already be gone when the window's destroyed signal fires.
TEST_F(AppShellTest, ExitReleasesTheGuardBeforeTheWindowGoesAndSavesNothing) {
    packageTrayIcon();
    start({});
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(waitForSpawned());
    ASSERT_TRUE(QFileInfo::exists(dir.file("instance.json")));
    state->select(1);
    const QByteArray stateAfterSelect = readFile(dir.file("state.json"));

    std::optional<bool> guardFileAtDestroy;
    QObject::connect(window, &QObject::destroyed,
                     [&] { guardFileAtDestroy = QFileInfo::exists(dir.file("instance.json")); });
    // Exit leaves endCode unset, removes the tray and keeps the state in its holder.
    menuItem(shell->trayMenu(), "exit")->trigger();
    ASSERT_TRUE(runUntil([&] { return guardFileAtDestroy.has_value(); }));
    EXPECT_FALSE(*guardFileAtDestroy);
    EXPECT_EQ(shell->tray(), nullptr);
    EXPECT_EQ(endCode, std::nullopt);
    ASSERT_TRUE(waitForSpawned());
    // Exit neither saves nor disposes: the file is as the last change left it.
    EXPECT_EQ(readFile(dir.file("state.json")), stateAfterSelect);
    EXPECT_NE(shell->holder.existing(), nullptr);
}

} // namespace
} // namespace vl::test
