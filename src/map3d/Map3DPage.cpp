#include "map3d/Map3DPage.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QMetaObject>
#include <QPalette>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "map3d/Map3DProtocol.h"

namespace vl {

namespace {

// The page the commands go to; only the UI thread reads or writes it.
Map3DPage* current = nullptr;

// The page's own background, shown until its first paint instead of white.
const QColor pageColor(0x0a, 0x0f, 0x1e);

// The page's console can carry the loader's address, key included; none of it reaches a log.
class MapPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

// The one object the page can reach over the channel.
class MapChannel final : public QObject {
    Q_OBJECT
public:
    explicit MapChannel(std::function<void(const QString&)> onMessage, QObject* parent)
        : QObject(parent)
        , _onMessage(std::move(onMessage)) {}

public slots:
    void postMessage(const QString& message) { _onMessage(message); }

private:
    std::function<void(const QString&)> _onMessage;
};

// Qt's channel library and the bridge to it run in a world of their own, which the page's
// scripts (ours and the map library's) cannot see. The page reaches it only through the
// `window.vlm.postMessage` of the shim below, which hands the text over as a DOM event.
// The page may post before the channel is up; those texts wait in the queue.
const char* const bridgeScript = R"js(
(function () {
  var queue = [];
  var channelObject = null;
  document.addEventListener("__vlm_message", function (event) {
    var text = String(event.detail);
    if (channelObject) { channelObject.postMessage(text); } else { queue.push(text); }
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    channelObject = channel.objects.vlm;
    var waiting = queue;
    queue = [];
    waiting.forEach(function (text) { channelObject.postMessage(text); });
  });
})();
)js";

const char* const shimScript = R"js(
(function () {
  var post = function (text) {
    document.dispatchEvent(new CustomEvent("__vlm_message", { detail: String(text) }));
  };
  Object.defineProperty(window, "vlm", {
    value: Object.freeze({ postMessage: post }), writable: false, configurable: false
  });
})();
)js";

QString channelLibrary() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript documentScript(const QString& name, const QString& source, quint32 world) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

Map3DPage::Map3DPage(std::FILE* events, ProfileSetup setup)
    : _events(events) {
    const QString library = channelLibrary();
    if (library.isEmpty()) {
        _send(map3d::encodeLine("failed", {QStringLiteral("no channel library")}));
        return;
    }
    // No storage name: nothing of the map's pages is kept on disk.
    _profile = new QWebEngineProfile;
    _profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    _profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    _profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    _profile->settings()->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    if (setup) {
        setup(_profile);
    }

    _view = new QWebEngineView;
    _view->setWindowFlags(Qt::FramelessWindowHint);
    _view->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette palette = _view->palette();
    palette.setColor(QPalette::Window, pageColor);
    palette.setColor(QPalette::Base, pageColor);
    _view->setPalette(palette);
    _view->setAutoFillBackground(true);
    auto* page = new MapPage(_profile, _view);
    page->setBackgroundColor(pageColor);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);

    // The channel exists before the first load starts, so no message can be missed.
    auto* channel = new QWebChannel(page);
    auto* object = new MapChannel(
        [this](const QString& message) { _send(map3d::encodeLine("message", {message})); }, channel);
    channel->registerObject(QStringLiteral("vlm"), object);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    page->scripts().insert(documentScript(QStringLiteral("vlm-bridge"),
                                          library + QString::fromUtf8(bridgeScript),
                                          QWebEngineScript::ApplicationWorld));
    page->scripts().insert(documentScript(QStringLiteral("vlm-shim"), QString::fromUtf8(shimScript),
                                          QWebEngineScript::MainWorld));

    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A load that our next load interrupted reports itself stopped, not failed.
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            _send(map3d::encodeLine("failed", {QStringLiteral("load")}));
        }
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        // A page whose process died shows nothing at all; the view says so.
        _send(map3d::encodeLine("failed", {QStringLiteral("render process")}));
    });
    _view->setPage(page);
    // The native window exists before it is shown, so the program can take it in first.
    _send(map3d::encodeLine("window", {QString::number(static_cast<qulonglong>(_view->winId()))}));
}

Map3DPage::~Map3DPage() {
    // The page before its profile: the profile goes with its last page.
    delete _view;
    delete _profile;
}

void Map3DPage::command(const QByteArray& line) {
    const std::optional<map3d::Line> decoded = map3d::decodeLine(line);
    if (!decoded) {
        return;
    }
    const map3d::Line& c = *decoded;
    if (c.word == "quit") {
        QCoreApplication::quit();
        return;
    }
    if (!_view) {
        return;
    }
    if (c.word == "load" && c.texts.size() == 2) {
        _view->page()->setHtml(c.texts[0], QUrl(c.texts[1]));
    } else if (c.word == "blank") {
        _view->page()->setHtml(QStringLiteral("<html></html>"));
    } else if (c.word == "run" && c.texts.size() == 1) {
        _view->page()->runJavaScript(c.texts[0]);
    } else if (c.word == "show") {
        _view->show();
    } else if (c.word == "size" && c.texts.size() == 2) {
        _view->resize(c.texts[0].toInt(), c.texts[1].toInt());
    }
}

void Map3DPage::_send(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), _events);
    std::fflush(_events);
}

int runMap3DPage(int argc, char** argv, const Map3DPage::ProfileSetup& setup) {
    // Standard output carries the events alone: the engine's helper processes inherit the
    // standard streams, and whatever they print goes to standard error instead.
#ifdef _WIN32
    std::FILE* events = _fdopen(_dup(1), "wb");
    _dup2(2, 1);
#else
    std::FILE* events = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
    if (!events) {
        return 1;
    }
    // The web engine draws with GL contexts shared with Qt's own; Qt wants that said before the
    // application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The window is drawn through GL from the start. Otherwise Qt makes it anew for GL once the
    // web view's drawing surface arrives, and the window handed to the program would be gone.
    qputenv("QT_WIDGETS_RHI", "1");
    qputenv("QT_WIDGETS_RHI_BACKEND", "opengl");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int result = 0;
    {
        Map3DPage page(events, setup);
        // Reads commands until the program ends them or goes away; a program that crashed
        // leaves no page process behind.
        // The calls go through the application, which outlives the page until the end below.
        current = &page;
        std::thread reader([] {
            std::string line;
            while (std::getline(std::cin, line)) {
                QMetaObject::invokeMethod(
                    qApp,
                    [text = QByteArray::fromStdString(line)] {
                        if (current) {
                            current->command(text);
                        }
                    },
                    Qt::QueuedConnection);
            }
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        reader.detach();
        result = QApplication::exec();
        current = nullptr;
    }
    std::fclose(events);
    // The reader may still wait on standard input: end without running its destructors.
    std::fflush(stderr);
    std::_Exit(result);
}

} // namespace vl

#include "Map3DPage.moc"
