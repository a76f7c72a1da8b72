#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "support/ProcessTree.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "ui/webengine/Map3DViewFixture.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/ConfirmOverlay.h"
#include "ui/widgets/Map3DView.h"
#include "ui/widgets/Map3DWebView.h"

namespace vl::test {

std::string capturedOutput();

namespace {

using namespace std::chrono_literals;

// Every test's key: it must never show up in anything the process prints.
const QString sentinelKey = QStringLiteral("SENTINEL-KEY-c0ffee42");
const QByteArray loaderPath = "/maps/api/js";

// The web engine's own processes below this one: render processes and zygotes.
QList<ProcessInfo> webEngineProcesses() {
    return descendantsRunning(QCoreApplication::applicationPid(), QStringLiteral("QtWebEngineProcess"));
}

// The page's render processes: started by the web engine's zygote, whose command line they
// keep.
QList<ProcessInfo> renderProcesses(qint64 page) {
    const QList<ProcessInfo> all = descendants(page);
    QList<ProcessInfo> found;
    for (const ProcessInfo& process : all) {
        for (const ProcessInfo& parent : all) {
            if (parent.pid == process.parent && parent.commandLine.contains(u"--type=zygote")) {
                found.append(process);
            }
        }
    }
    return found;
}

class Map3DViewWebEngine : public Map3DViewFixture {
protected:
    // Every page process the views start is the test's page (TestPageMain.cpp): the loader goes
    // to the loopback server, anything else bound outside is blocked and written down.
    static void SetUpTestSuite() {
        server = new ScriptedHttpServer;
        server->route(loaderPath, [](const RecordedRequest& r) { return loader(r); });
        outsideLog = new QTemporaryDir;
        qputenv("VL_TEST_LOADER_URL", server->url(QString::fromLatin1(loaderPath)).toString().toUtf8());
        qputenv("VL_TEST_OUTSIDE_LOG", outsideLog->filePath(QStringLiteral("outside.txt")).toUtf8());
        Map3DView::setPageProgram(QStringLiteral(VL_TEST_PAGE));
    }
    static void TearDownTestSuite() {
        Map3DView::setPageProgram({});
        delete outsideLog;
        delete server;
    }

    void SetUp() override {
        QFile::remove(outsideLog->filePath(QStringLiteral("outside.txt")));
        loader = [](const RecordedRequest&) { return callback(); };
        Map3DViewFixture::SetUp();
    }
    void TearDown() override {
        delete view;
        server->dropConnections();
        // Every page process ends with its view, and the web engine's processes with it.
        EXPECT_TRUE(runUntil([] { return descendants(QCoreApplication::applicationPid()).isEmpty(); }, 30s));
        EXPECT_EQ(readFile(outsideLog->filePath(QStringLiteral("outside.txt"))).toStdString(), "");
    }

    // A loader that calls the page back as the real one does once the library is up. Like a
    // chatty library it logs where it came from, key and all.
    static ScriptedResponse callback() {
        return ScriptedResponse::ok(
            "console.warn('loaded from ' + document.currentScript.src); __vlmStart();",
            "application/javascript");
    }

    int loads() const { return server->count(loaderPath); }
    QByteArray lastTarget() const {
        for (auto it = server->requests().rbegin(); it != server->requests().rend(); ++it) {
            if (it->path() == loaderPath) {
                return it->target;
            }
        }
        return {};
    }
    bool settled() const { return !view->isLoading() || view->isFailed(); }
    // A text posted by the page through the real channel.
    void post(const QString& text) {
        view->webView()->runJavaScript(QStringLiteral("window.vlm.postMessage(%1)")
                                           .arg(QStringLiteral("\"") + text + QStringLiteral("\"")));
    }
    // What the page's script says, posted back through the channel.
    QString evaluate(const QString& expression) {
        QSignalSpy messages(view->webView(), &Map3DWebView::messageReceived);
        view->webView()->runJavaScript(QStringLiteral("window.vlm.postMessage('=' + (%1))").arg(expression));
        for (int i = 0; runUntil([&] { return messages.size() > i; }, 30s); ++i) {
            const QString text = messages[i][0].toString();
            if (text.startsWith(u'=')) {
                return text.mid(1);
            }
        }
        return QStringLiteral("(no answer)");
    }

    static inline ScriptedHttpServer* server = nullptr;
    static inline QTemporaryDir* outsideLog = nullptr;
    static inline std::function<ScriptedResponse(const RecordedRequest&)> loader;
};

TEST_F(Map3DViewWebEngine, LoadsThePageAndFollowsItsMessages) {
    make(39.0, -98.0, 2500, sentinelKey);
    ASSERT_NE(view->webView(), nullptr);
    EXPECT_TRUE(spinnerShown());
    ASSERT_TRUE(runUntil([&] { return settled(); }, 60s));
    EXPECT_FALSE(view->isFailed());
    EXPECT_FALSE(spinnerShown());
    EXPECT_FALSE(unavailableShown());
    // The page's own window, which its process made, sits in the view.
    EXPECT_TRUE(runUntil([&] { return view->webView()->embedded(); }, 30s));
    EXPECT_EQ(lastTarget().toStdString(), "/maps/api/js?loading=async&key=" + sentinelKey.toStdString() +
                                              "&libraries=maps3d&callback=__vlmStart");
    EXPECT_EQ(evaluate(QStringLiteral("document.baseURI")), Map3DView::baseUrl().toString());

    struct Row {
        const char* message;
        bool failed;
    };
    const Row rows[] = {
        {"error", true},  {"nothing we know", true}, {"the map is ready", false},
        {"hello", false}, {"an error", true},        {"ready, error", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        post(QString::fromLatin1(row.message));
        // Each message answers in order; a later one that changes nothing shows as nothing.
        post(QStringLiteral("__probe__"));
        ASSERT_TRUE(runUntil([&] { return view->isFailed() == row.failed; }, 10s));
        processEvents(100ms);
        EXPECT_EQ(view->isFailed(), row.failed);
        EXPECT_EQ(unavailableShown(), row.failed);
        EXPECT_FALSE(view->isLoading());
    }

    // The same inputs again (another location at the same place): nothing is loaded.
    Map3DWebView* web = view->webView();
    const int before = loads();
    view->rebuild(39.0, -98.0, 2500, sentinelKey, false);
    processEvents(200ms);
    EXPECT_EQ(loads(), before);
    EXPECT_EQ(view->webView(), web);

    // New inputs load the page again in the same web view.
    view->rebuild(48.5, 2.25, 1200, sentinelKey, false);
    EXPECT_TRUE(view->isLoading());
    ASSERT_TRUE(runUntil([&] { return loads() == before + 1 && settled(); }, 60s));
    EXPECT_FALSE(view->isFailed());
    EXPECT_EQ(view->webView(), web);
    EXPECT_EQ(lastTarget().toStdString(), "/maps/api/js?loading=async&key=" + sentinelKey.toStdString() +
                                              "&libraries=maps3d&callback=__vlmStart");

    // Another key is new input too; the browser asks for it exactly as the page wrote it.
    const int keyed = loads();
    view->rebuild(48.5, 2.25, 1200, QStringLiteral("a b&\u00e9"), false);
    ASSERT_TRUE(runUntil([&] { return loads() == keyed + 1 && settled(); }, 60s));
    EXPECT_EQ(lastTarget().toStdString(),
              "/maps/api/js?loading=async&key=a%20b%26%C3%A9&libraries=maps3d&callback=__vlmStart");

    // A load cut short by the next one is not a failure.
    view->rebuild(10.0, 20.0, 900, sentinelKey, false);
    view->rebuild(48.5, 2.25, 1200, sentinelKey, false);
    ASSERT_TRUE(runUntil([&] { return settled(); }, 60s));
    processEvents(300ms);
    EXPECT_FALSE(view->isFailed());
    EXPECT_FALSE(view->isLoading());

    // Hidden: no web view at all. Back: a new one, loading afresh.
    const int shownLoads = loads();
    QPointer<Map3DWebView> old = web;
    view->rebuild(48.5, 2.25, 1200, sentinelKey, true);
    EXPECT_EQ(view->webView(), nullptr);
    EXPECT_FALSE(spinnerShown());
    EXPECT_FALSE(unavailableShown());
    ASSERT_TRUE(runUntil([&] { return old.isNull(); }));
    view->rebuild(48.5, 2.25, 1200, sentinelKey, false);
    ASSERT_NE(view->webView(), nullptr);
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(spinnerShown());
    ASSERT_TRUE(runUntil([&] { return loads() == shownLoads + 1 && settled(); }, 60s));
    EXPECT_FALSE(view->isFailed());
}

TEST_F(Map3DViewWebEngine, StandsAsideUnderOverlaysWithoutReloading) {
    make(39.0, -98.0, 2500, sentinelKey);
    ASSERT_TRUE(runUntil([&] { return settled(); }, 60s));
    Map3DWebView* web = view->webView();
    const int before = loads();
    ASSERT_TRUE(web->isVisible());

    auto* overlay = new ConfirmOverlay("Title", "Text", "Cancel", "OK", {}, &window);
    EXPECT_FALSE(web->isVisible());
    overlay->answer(false);
    EXPECT_TRUE(web->isVisible());

    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(runUntil([&] { return !web->isVisible(); }));
    dialog.hide();
    ASSERT_TRUE(runUntil([&] { return web->isVisible(); }));

    // Going away with the window (the tray) lets go of the page; coming back loads it anew.
    window.hide();
    EXPECT_EQ(view->webView(), nullptr);
    window.show();
    ASSERT_NE(view->webView(), nullptr);
    ASSERT_TRUE(runUntil([&] { return loads() == before + 1 && settled(); }, 60s));
    processEvents(200ms);
    EXPECT_EQ(loads(), before + 1);
}

TEST_F(Map3DViewWebEngine, FailsWhenTheLoaderCannotBeFetched) {
    // A loader that refuses an empty key, and any other when asked to.
    loader = [](const RecordedRequest& r) {
        const QString key = r.query().queryItemValue(QStringLiteral("key"));
        return key.isEmpty() || key.startsWith(u"refused") ? ScriptedResponse{404} : callback();
    };
    // The refused key carries the sentinel: the failed fetch is the page's loudest moment.
    for (const QString& key : {QString(), QStringLiteral("refused-") + sentinelKey}) {
        SCOPED_TRACE(key.toStdString());
        const int before = loads();
        make(39.0, -98.0, 2500, key);
        ASSERT_TRUE(runUntil([&] { return view->isFailed(); }, 60s));
        EXPECT_EQ(loads(), before + 1);
        EXPECT_TRUE(unavailableShown());
        EXPECT_FALSE(spinnerShown());
        // The web view stays; a redraw with the same inputs does not try again.
        EXPECT_NE(view->webView(), nullptr);
        view->rebuild(39.0, -98.0, 2500, key, false);
        processEvents(200ms);
        EXPECT_EQ(loads(), before + 1);
        EXPECT_TRUE(view->isFailed());
        delete view;
    }
}

TEST_F(Map3DViewWebEngine, GivesUpOnASilentLoaderAfterTwentySeconds) {
    loader = [](const RecordedRequest&) {
        ScriptedResponse r;
        r.neverRespond = true;
        return r;
    };
    const int before = loads();
    make(39.0, -98.0, 2500, sentinelKey);
    ASSERT_TRUE(runUntil([&] { return loads() == before + 1; }, 60s));
    clock.advance(19s);
    EXPECT_TRUE(view->isLoading());
    // New inputs start the period again.
    view->rebuild(39.0, -98.0, 3000, sentinelKey, false);
    ASSERT_TRUE(runUntil([&] { return loads() == before + 2; }, 60s));
    clock.advance(19999ms);
    EXPECT_TRUE(view->isLoading());
    EXPECT_FALSE(view->isFailed());
    EXPECT_TRUE(spinnerShown());
    clock.advance(1ms);
    EXPECT_TRUE(view->isFailed());
    EXPECT_TRUE(unavailableShown());
    EXPECT_FALSE(spinnerShown());

    // A "ready" that comes late still shows the map.
    post(QStringLiteral("ready"));
    ASSERT_TRUE(runUntil([&] { return !view->isFailed(); }, 10s));
    EXPECT_FALSE(unavailableShown());
    EXPECT_FALSE(view->isLoading());
}

TEST_F(Map3DViewWebEngine, ADeadPageSaysMapsUnavailable) {
    // The render process alone, or the whole page process with the web engine in it.
    for (const bool wholePage : {false, true}) {
        SCOPED_TRACE(wholePage ? "page process" : "render process");
        make(39.0, -98.0, 2500, sentinelKey);
        ASSERT_TRUE(runUntil([&] { return settled(); }, 60s));
        ASSERT_FALSE(view->isFailed());
        const QList<ProcessInfo> renderers = renderProcesses(pageProcess());
        ASSERT_FALSE(renderers.isEmpty());
        ::kill(static_cast<pid_t>(wholePage ? pageProcess() : renderers[0].pid), SIGKILL);
        ASSERT_TRUE(runUntil([&] { return view->isFailed(); }, 30s));
        EXPECT_TRUE(unavailableShown());
        EXPECT_FALSE(spinnerShown());
        delete view;
        ASSERT_TRUE(runUntil([] { return descendants(QCoreApplication::applicationPid()).isEmpty(); }, 30s));
    }
}

// The web engine and GL come with the first 3D view, in its page process only, and go with the
// view: no render process or zygote stays once the window is hidden. Shown again, the view is
// whole: a new page process, the page loaded afresh and its messages followed.
TEST_F(Map3DViewWebEngine, TheWebEngineComesWithTheViewAndGoesWithIt) {
    const qint64 self = QCoreApplication::applicationPid();
    EXPECT_EQ(mappedLibraries(self, webEngineAndGlLibraries()), QStringList());
    make(39.0, -98.0, 2500, sentinelKey);
    // The window's first frame does not wait for the web engine: it starts after it.
    EXPECT_EQ(pageProcess(), 0);
    EXPECT_TRUE(spinnerShown());
    ASSERT_TRUE(runUntil([&] { return settled(); }, 60s));
    ASSERT_FALSE(view->isFailed());
    ASSERT_GT(pageProcess(), 0);
    EXPECT_TRUE(mappedLibraries(pageProcess(), {QStringLiteral("libQt6WebEngineCore")}).size() == 1);
    EXPECT_FALSE(webEngineProcesses().isEmpty());
    EXPECT_EQ(mappedLibraries(self, webEngineAndGlLibraries()), QStringList());

    const int before = loads();
    window.hide();
    EXPECT_EQ(view->webView(), nullptr);
    ASSERT_TRUE(runUntil([] { return descendants(QCoreApplication::applicationPid()).isEmpty(); }, 30s))
        << descendants(self).size() << " processes left";

    window.show();
    ASSERT_NE(view->webView(), nullptr);
    EXPECT_TRUE(spinnerShown());
    ASSERT_TRUE(runUntil([&] { return loads() == before + 1 && settled(); }, 60s));
    EXPECT_FALSE(view->isFailed());
    post(QStringLiteral("error"));
    ASSERT_TRUE(runUntil([&] { return view->isFailed(); }, 10s));
    post(QStringLiteral("ready"));
    ASSERT_TRUE(runUntil([&] { return !view->isFailed(); }, 10s));
}

// A page process that is missing, cannot be run, or ends at once: "Maps unavailable", never a
// spinner that waits for the watchdog.
TEST_F(Map3DViewWebEngine, APageProcessThatCannotRunSaysMapsUnavailable) {
    QTemporaryDir dir;
    const auto write = [&dir](const char* name, const QByteArray& content, bool executable) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
        return file.fileName();
    };
    const struct {
        const char* name;
        QString program;
    } rows[] = {
        {"missing", dir.filePath(QStringLiteral("nothing-here"))},
        {"not executable", write("not-executable", "#!/bin/sh\n", false)},
        {"not a program", write("not-a-program",
                                "\x7f"
                                "ELF, but no more",
                                true)},
        {"ends at once", write("ends", "#!/bin/sh\nexit 0\n", true)},
        {"crashes", write("crashes", "#!/bin/sh\nkill -SEGV $$\n", true)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Map3DView::setPageProgram(row.program);
        make(39.0, -98.0, 2500, sentinelKey);
        ASSERT_TRUE(runUntil([&] { return view->isFailed(); }, 30s));
        EXPECT_TRUE(unavailableShown());
        EXPECT_FALSE(spinnerShown());
        EXPECT_EQ(clock.activeTimers(), 0);
        delete view;
    }
    Map3DView::setPageProgram(QStringLiteral(VL_TEST_PAGE));
}

// Runs last: everything printed so far, by us, Qt and the render processes.
TEST_F(Map3DViewWebEngine, NoOutputCarriesTheKey) {
    processEvents(200ms);
    const std::string output = capturedOutput();
    EXPECT_EQ(output.find(sentinelKey.toStdString()), std::string::npos);
}

} // namespace
} // namespace vl::test
