#include <functional>
#include <optional>

#include <signal.h>

#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

#include "map3d/Map3DProtocol.h"
#include "support/ProcessTree.h"
#include "support/TestWait.h"
#include "ui/webengine/Map3DViewFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

QByteArray line(const QByteArray& word, const QByteArray& text) {
    return word + ' ' + text.toBase64() + '\n';
}

const QByteArray ready = line("message", "ready");

// The 3D view against a page process that prints what each case chooses (StandInPageMain.cpp):
// what the view does when its page process goes wrong, without a web engine.
class Map3DPageProcess : public Map3DViewFixture {
protected:
    void SetUp() override {
        Map3DView::setPageProgram(QStringLiteral(VL_STANDIN_PAGE));
        Map3DViewFixture::SetUp();
    }
    void TearDown() override {
        delete view;
        for (const char* name : {"VL_STANDIN", "VL_STANDIN_OUTPUT", "VL_STANDIN_TIMES", "VL_STANDIN_EXIT"}) {
            qunsetenv(name);
        }
        Map3DView::setPageProgram({});
        EXPECT_TRUE(runUntil([] { return descendants(QCoreApplication::applicationPid()).isEmpty(); }, 30s));
    }

    // The next page process prints this; it starts after the view's first frame.
    static void standIn(const QByteArray& mode, const QByteArray& output = {}) {
        qputenv("VL_STANDIN", mode);
        qputenv("VL_STANDIN_OUTPUT", output);
    }

    // Whether the next page process ends by itself once it has printed (or shown its window).
    static void endsWhenDone(bool ends) {
        if (ends) {
            qputenv("VL_STANDIN_EXIT", "1");
        } else {
            qunsetenv("VL_STANDIN_EXIT");
        }
    }

    Map3DView& make() { return Map3DViewFixture::make(39.0, -98.0, 2500, QStringLiteral("k")); }
    bool loaded() const { return !view->isLoading() && !view->isFailed(); }

    // The page process has been ended and the view says so.
    void expectEnded() {
        ASSERT_TRUE(runUntil([&] { return view->isFailed(); }, 20s));
        ASSERT_NE(view->webView(), nullptr);
        EXPECT_TRUE(runUntil([&] { return pageProcess() == 0; }, 20s));
        EXPECT_TRUE(unavailableShown());
        EXPECT_FALSE(spinnerShown());
    }
};

// Lines the page never writes end it: "Maps unavailable", and nothing it says after counts.
TEST_F(Map3DPageProcess, EndsAPageProcessThatPrintsWhatNoPageSays) {
    const struct {
        const char* name;
        QByteArray mode;
        QByteArray output;
        bool ended;
    } rows[] = {
        {"a line without end", "endless", {}, true},
        {"the longest line", "longest", {}, false},
        {"one byte longer", "longer", {}, true},
        {"a letter base64 does not have", "print", "message cmVh!ZHk=\n", true},
        {"a bad line before a good one", "print", "message ####\n" + ready, true},
        {"a byte UTF-8 does not have", "print", line("message", "ready\xff"), true},
        {"UTF-8 cut short", "print", line("message", "ready\xc3"), true},
        {"a word we do not know", "print", line("hello", "\xc3\xa9") + ready, false},
        {"several lines at once", "print", line("message", "hello") + line("message", "error") + ready,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standIn(row.mode, row.output);
        make();
        if (row.ended) {
            expectEnded();
        } else {
            ASSERT_TRUE(runUntil([&] { return loaded(); }, 20s));
            EXPECT_NE(pageProcess(), 0);
            EXPECT_FALSE(unavailableShown());
        }
        delete view;
    }
}

// Only the page process's own window is taken in, and only once; any other makes the page a
// broken one. The window is never taken from where it is.
TEST_F(Map3DPageProcess, TakesInOnlyThePageProcesssOwnWindowOnce) {
    QWidget other;
    other.setAttribute(Qt::WA_NativeWindow);
    // Another process's window: a second stand-in that names its own and stays.
    QProcess stranger;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VL_STANDIN"), QStringLiteral("window"));
    environment.insert(QStringLiteral("VL_STANDIN_TIMES"), QStringLiteral("1"));
    stranger.setProcessEnvironment(environment);
    stranger.start(QStringLiteral(VL_STANDIN_PAGE), {});
    ASSERT_TRUE(runUntil([&] { return stranger.canReadLine(); }, 20s));
    const std::optional<map3d::Line> named = map3d::decodeLine(stranger.readLine());
    ASSERT_TRUE(named && named->word == "window" && named->texts.size() == 1);
    const QByteArray strangerWindow = named->texts[0].toUtf8();

    const struct {
        const char* name;
        std::function<QByteArray()> window; // empty: the stand-in names its own
        int times;
        bool taken;
    } rows[] = {
        {"its own window", {}, 1, true},
        {"its own window twice", {}, 2, false},
        {"the main window", [&] { return QByteArray::number(window.winId()); }, 1, false},
        {"another window of ours", [&] { return QByteArray::number(other.winId()); }, 1, false},
        {"the view's own", [&] { return QByteArray::number(view->webView()->winId()); }, 1, false},
        {"another process's window", [&] { return strangerWindow; }, 1, false},
        {"no window at all", [] { return QByteArray("536870911"); }, 1, false},
        {"zero", [] { return QByteArray("0"); }, 1, false},
        {"not a number", [] { return QByteArray("main"); }, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        // The ids are known once the view is built; its page process starts after its first frame.
        if (row.window) {
            standIn("print", line("window", row.window()));
        } else {
            standIn("window");
            qputenv("VL_STANDIN_TIMES", QByteArray::number(row.times));
        }
        if (row.taken) {
            ASSERT_TRUE(runUntil([&] { return view->webView()->embedded(); }, 20s));
            processEvents(200ms);
            EXPECT_FALSE(view->isFailed());
            EXPECT_NE(pageProcess(), 0);
        } else {
            expectEnded();
            // Only a window of the page's own was ever taken in (the first of two).
            EXPECT_EQ(view->webView()->embedded(), !row.window);
        }
        EXPECT_EQ(window.windowHandle()->parent(), nullptr);
        EXPECT_EQ(other.windowHandle()->parent(), nullptr);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.size(), QSize(640, 480));
        delete view;
    }
    stranger.closeWriteChannel();
    EXPECT_TRUE(stranger.waitForFinished(20000));
}

// The wrappers of other processes' windows among ours.
QList<QWindow*> foreignWindows() {
    QList<QWindow*> found;
    for (QWindow* w : QGuiApplication::allWindows()) {
        if (w->flags().testFlag(Qt::ForeignWindow)) {
            found << w;
        }
    }
    return found;
}

// However its page process ends, the view lets go of the page's window at once: the window
// system may give that window's id to another program's window, which nothing of ours may
// then move. The view still counts the window as taken in, so no other comes in its place.
TEST_F(Map3DPageProcess, LetsGoOfThePagesWindowOnceItsProcessEnds) {
    const struct {
        const char* name;
        int times;
        bool exits;
        bool killed;
    } rows[] = {
        {"ended by itself", 1, true, false},
        {"killed", 1, false, true},
        {"ended as a broken page", 2, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standIn("window");
        qputenv("VL_STANDIN_TIMES", QByteArray::number(row.times));
        endsWhenDone(row.exits);
        make();
        ASSERT_TRUE(runUntil([&] { return view->webView()->embedded(); }, 20s));
        QList<WId> taken;
        for (QWindow* w : foreignWindows()) {
            taken << w->winId();
        }
        if (row.killed) {
            ASSERT_EQ(taken.size(), 1);
            ::kill(static_cast<pid_t>(pageProcess()), SIGKILL);
        }
        expectEnded();
        EXPECT_TRUE(view->webView()->embedded());
        EXPECT_TRUE(foreignWindows().isEmpty());
        for (QWindow* w : QGuiApplication::allWindows()) {
            EXPECT_FALSE(w->handle() && taken.contains(w->winId()));
        }
        delete view;
    }
}

// Once its page process is gone, the view says "Maps unavailable" for every new input at once:
// nothing will ever answer, so no spinner waits for the watchdog.
TEST_F(Map3DPageProcess, ADeadPageProcessSaysMapsUnavailableAtOnce) {
    const struct {
        const char* name;
        QByteArray output;
        bool exits;
        bool killed;
    } rows[] = {
        {"ended by itself", ready, true, false},
        {"killed", ready, false, true},
        {"ended as a broken page", ready + "message ####\n", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standIn("print", row.output);
        endsWhenDone(row.exits);
        make();
        if (row.killed) {
            ASSERT_TRUE(runUntil([&] { return loaded(); }, 20s));
            ::kill(static_cast<pid_t>(pageProcess()), SIGKILL);
        }
        ASSERT_TRUE(runUntil([&] { return view->isFailed() && pageProcess() == 0; }, 20s));
        for (const int range : {3000, 3500}) {
            view->rebuild(48.5, 2.25, range, QStringLiteral("k"), false);
            EXPECT_TRUE(view->isFailed());
            EXPECT_FALSE(view->isLoading());
            EXPECT_TRUE(unavailableShown());
            EXPECT_FALSE(spinnerShown());
            EXPECT_EQ(clock.activeTimers(), 0);
        }
        delete view;
    }
}

} // namespace
} // namespace vl::test
