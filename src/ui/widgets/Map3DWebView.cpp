#include "ui/widgets/Map3DWebView.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include "map3d/Map3DProtocol.h"
#include "platform/NativeWindowOwner.h"

namespace vl {

namespace {

// The page's own background: what shows until its first frame, never white.
const QColor pageColor(0x0a, 0x0f, 0x1e);
// A page process told to quit gets this long before it is killed.
constexpr std::chrono::milliseconds quitLimit(5000);

// A window of this process, which no page may take from us.
bool ownWindow(WId id) {
    const QList<QWindow*> windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(), [id](QWindow* w) {
        // A window not made yet has no id (asking would make it); a foreign one wraps a page's.
        return w->handle() && !w->flags().testFlag(Qt::ForeignWindow) && w->winId() == id;
    });
}

} // namespace

Map3DWebView::Map3DWebView(QString program, QWidget* parent)
    : QWidget(parent)
    , _program(std::move(program)) {
    setObjectName(QStringLiteral("map3DWebView"));
    setAttribute(Qt::WA_OpaquePaintEvent);

    _process = new QProcess;
    // What the page process and the web engine's own processes print goes where ours goes.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(_process, &QProcess::readyReadStandardOutput, this, &Map3DWebView::_read);
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _end();
        }
    });
    // While this widget lives, the process only ends by failing (it crashed, or gave up).
    connect(_process, &QProcess::finished, this, &Map3DWebView::_end);
}

Map3DWebView::~Map3DWebView() {
    QProcess* process = std::exchange(_process, nullptr);
    process->disconnect(this);
    // Before ours goes: destroying ours would destroy the page's window from under the page
    // process.
    _releasePage();
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // The process ends in its own time; whatever stays past the limit is killed.
    process->setParent(QCoreApplication::instance());
    process->write(map3d::encodeLine("quit"));
    process->closeWriteChannel();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(quitLimit, process, [process] { process->kill(); });
}

QString Map3DWebView::defaultProgram() {
#ifdef _WIN32
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/vistaloom-map3d.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/vistaloom-map3d");
#endif
}

bool Map3DWebView::load(const QString& html, const QUrl& base) {
    if (_ended) {
        return false;
    }
    _send(map3d::encodeLine("load", {html, base.toString(QUrl::FullyEncoded)}));
    return true;
}

void Map3DWebView::blank() {
    _send(map3d::encodeLine("blank"));
}

void Map3DWebView::runJavaScript(const QString& script) {
    _send(map3d::encodeLine("run", {script}));
}

qint64 Map3DWebView::processId() const {
    return _process->processId();
}

void Map3DWebView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageColor);
    // The web engine starts after the first frame that shows this area, so the window never
    // waits for it.
    if (!_startPending && !_ended) {
        _startPending = true;
        QTimer::singleShot(0, this, &Map3DWebView::_start);
    }
}

void Map3DWebView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_container) {
        _container->setGeometry(rect());
        _send(map3d::encodeLine("size", {QString::number(width()), QString::number(height())}));
    }
}

void Map3DWebView::_start() {
    _process->start(_program, {}, QIODevice::ReadWrite);
    for (const QByteArray& line : std::exchange(_waiting, {})) {
        _process->write(line);
    }
}

void Map3DWebView::_send(const QByteArray& line) {
    if (_ended) {
        return;
    }
    if (_process->state() == QProcess::NotRunning) {
        _waiting.append(line);
        return;
    }
    _process->write(line);
}

void Map3DWebView::_read() {
    const QByteArray read = _process->readAllStandardOutput();
    if (_ended) {
        return;
    }
    // What was kept holds no line end: each byte is looked at once, however slowly a long line
    // arrives.
    qsizetype scanned = _buffer.size();
    _buffer += read;
    qsizetype start = 0;
    while (!_ended) {
        const qsizetype end = _buffer.indexOf('\n', scanned);
        if (end < 0 ? _buffer.size() - start > map3d::lineLimit : end - start > map3d::lineLimit) {
            _broken();
            return;
        }
        if (end < 0) {
            break;
        }
        const std::optional<map3d::Line> line =
            map3d::decodeLine(QByteArrayView(_buffer).sliced(start, end - start));
        start = end + 1;
        scanned = start;
        if (!line) {
            _broken();
            return;
        }
        _handle(*line);
    }
    if (!_ended) {
        _buffer.remove(0, start);
    }
}

void Map3DWebView::_handle(const map3d::Line& line) {
    if (line.word == "message" && line.texts.size() == 1) {
        emit messageReceived(line.texts[0]);
    } else if (line.word == "failed") {
        emit failed();
    } else if (line.word == "window" && line.texts.size() == 1) {
        _embed(line.texts[0]);
    }
}

void Map3DWebView::_embed(const QString& id) {
    bool number = false;
    const WId window = static_cast<WId>(id.toULongLong(&number));
    // The page's own window, once: anything else would take a window that is not the page's,
    // ours above all, into this widget.
    const qint64 page = _process->processId();
    if (!number || window == 0 || _container || page == 0 || nativeWindowOwner(window) != page ||
        ownWindow(window)) {
        _broken();
        return;
    }
    QWindow* taken = QWindow::fromWinId(window);
    if (!taken) {
        _broken();
        return;
    }
    _page = taken;
    _container = QWidget::createWindowContainer(taken, this);
    // A native container takes the page's window into its own, inside this widget's, so what
    // stacks above this widget (the spinner, "Maps unavailable") stays above the page.
    _container->setAttribute(Qt::WA_NativeWindow);
    _container->setGeometry(rect());
    _container->show();
    emit embeddedWindow();
    _send(map3d::encodeLine("size", {QString::number(width()), QString::number(height())}));
    // Shown once the window sits in ours, so it never appears on the desktop by itself.
    QTimer::singleShot(0, this, [this] { _send(map3d::encodeLine("show")); });
}

void Map3DWebView::_releasePage() {
    if (!_page) {
        return;
    }
    // Out of sight first, then out of its container. Deleting the wrapper leaves the page's
    // window to the page process, and no stale wrapper stays among our windows: once that
    // process is gone, the window system may give its id to another program's window, which a
    // resize or a hide of ours would then move.
    _page->hide();
    _page->setParent(nullptr);
    delete _page;
}

void Map3DWebView::_end() {
    if (_ended) {
        return;
    }
    _ended = true;
    // The container stays: the window it held was taken in once, and no other may be.
    _releasePage();
    _waiting.clear();
    _buffer = {};
    emit failed();
}

void Map3DWebView::_broken() {
    // Nothing it says from here on is read, and nothing of it is kept.
    _process->kill();
    _end();
}

} // namespace vl
