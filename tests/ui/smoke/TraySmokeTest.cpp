#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

#include "Desktop.h"
#include "StatusNotifierHost.h"
#include "TestLayout.h"
#include "support/ProcessTree.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// The real program on an X server of its own, with a tray host on the test's session bus
// (in-desktop.sh gives each test process a bus of its own). No window manager runs, so the
// test sends what one would.
class TraySmoke : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().isEmpty()) << xvfb.error().toStdString();
        QString error;
        ASSERT_TRUE(host.start(&error)) << error.toStdString();
    }

    void TearDown() override {
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished();
        }
    }

    // Starts the program and waits until its tray icon is registered, which comes after the
    // window's start options.
    void start(QStringList args, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment env = layout.environment();
        env.insert(extra);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        program = layout.start(std::move(args), env);
        ASSERT_TRUE(runUntil([&] { return host.item().has_value(); }, 60s))
            << "no tray icon registered; the program said: " << program->readAllStandardError().toStdString();
        tray.emplace(QDBusConnection::sessionBus(), *host.item());
    }

    std::optional<WindowInfo> waitForWindow(bool viewable) {
        return vl::test::waitForWindow(xvfb.display(), QStringLiteral("Vistaloom"), viewable);
    }

    bool ended() {
        return runUntil([&] { return program->state() == QProcess::NotRunning; }, 60s);
    }

    XvfbServer xvfb;
    StatusNotifierHost host;
    TestLayout layout{QStringLiteral(VL_PROGRAM)};
    std::unique_ptr<QProcess> program;
    std::optional<TrayItem> tray;
};

TEST_F(TraySmoke, AHiddenStartOffersItsIconAndMenuAndMapsNoWindow) {
    start({"--tray"});
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id(), QStringLiteral("Vistaloom"));
    EXPECT_EQ(tray->toolTipTitle(), QStringLiteral("Vistaloom"));
    EXPECT_FALSE(tray->iconPixmaps().empty());
    QStringList labels;
    for (const auto& entry : tray->menu()) {
        labels.append(entry.label);
    }
    EXPECT_EQ(labels, QStringList({QStringLiteral("Show"), QStringLiteral("Exit")}));

    X11Client x11(xvfb.display());
    ASSERT_TRUE(x11.connected());
    EXPECT_TRUE(x11.viewableTopLevels().empty());

    EXPECT_EQ(tray->click(QStringLiteral("Exit")), QString());
    ASSERT_TRUE(ended());
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
}

TEST_F(TraySmoke, TheIconShowsTheCloseButtonHidesAndTheMenuShowsAndEnds) {
    start({"--tray"});
    ASSERT_TRUE(tray);

    EXPECT_EQ(tray->activate(), QString());
    const auto window = waitForWindow(true);
    ASSERT_TRUE(window) << "a click on the icon mapped no window; the program said: "
                        << program->readAllStandardError().toStdString() << windowTree(xvfb.display());

    X11Client x11(xvfb.display());
    ASSERT_TRUE(x11.connected());
    x11.sendDeleteWindow(window->id);
    ASSERT_TRUE(waitForWindow(false))
        << "the close button left the window mapped" << windowTree(xvfb.display());
    processEvents(300ms);
    ASSERT_EQ(program->state(), QProcess::Running);

    EXPECT_EQ(tray->click(QStringLiteral("Show")), QString());
    EXPECT_TRUE(waitForWindow(true)) << "\"Show\" mapped no window" << windowTree(xvfb.display());

    EXPECT_EQ(tray->click(QStringLiteral("Exit")), QString());
    ASSERT_TRUE(ended());
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
}

// Hidden in the tray the program holds nothing of the web engine or GL. The first 3D view
// brings them, in its page process alone; closing the window to the tray ends that process and
// every web engine process with it.
TEST_F(TraySmoke, TheWebEngineRunsOnlyWhileTheWindowShowsThe3DView) {
    QProcessEnvironment web;
    // Chromium's sandbox cannot start as root, where CI runs; software drawing as on Xvfb.
    web.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    web.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    // The sanitizer build's page process runs Chromium, whose own code frees some objects
    // through a base type of another size.
    web.insert(QStringLiteral("ASAN_OPTIONS"),
               QStringLiteral("detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0"));
    start({"--tray"}, web);
    ASSERT_TRUE(tray);
    const qint64 pid = program->processId();
    EXPECT_EQ(mappedLibraries(pid, webEngineAndGlLibraries()), QStringList());
    EXPECT_EQ(descendants(pid).size(), 0);

    EXPECT_EQ(tray->activate(), QString());
    const auto window = waitForWindow(true);
    ASSERT_TRUE(window) << windowTree(xvfb.display());
    // The page process with the web engine in it, and the web engine's own processes below.
    const auto pageWithEngine = [&] {
        QList<ProcessInfo> pages;
        for (const ProcessInfo& process : descendantsRunning(pid, QStringLiteral("/data/vistaloom-map3d"))) {
            if (process.parent == pid) {
                pages.append(process);
            }
        }
        return pages.size() == 1 &&
               !mappedLibraries(pages[0].pid, {QStringLiteral("libQt6WebEngineCore")}).isEmpty() &&
               !descendantsRunning(pages[0].pid, QStringLiteral("QtWebEngineProcess")).isEmpty();
    };
    ASSERT_TRUE(runUntil(pageWithEngine, 60s)) << "no page process with the web engine; the program said: "
                                               << program->readAllStandardError().toStdString();
    EXPECT_EQ(mappedLibraries(pid, webEngineAndGlLibraries()), QStringList());

    X11Client x11(xvfb.display());
    ASSERT_TRUE(x11.connected());
    x11.sendDeleteWindow(window->id);
    ASSERT_TRUE(waitForWindow(false)) << windowTree(xvfb.display());
    EXPECT_TRUE(runUntil([&] { return descendants(pid).isEmpty(); }, 30s))
        << descendants(pid).size() << " processes left below the program";
    EXPECT_EQ(mappedLibraries(pid, webEngineAndGlLibraries()), QStringList());

    EXPECT_EQ(tray->click(QStringLiteral("Exit")), QString());
    ASSERT_TRUE(ended());
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
}

} // namespace
} // namespace vl::test
