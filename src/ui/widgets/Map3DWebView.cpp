#include "ui/widgets/Map3DWebView.h"

#include <chrono>
#include <utility>

#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include "map3d/Map3DProtocol.h"

namespace vl {

namespace {

// The page's own background: what shows until its first frame, never white.
const QColor pageColor(0x0a, 0x0f, 0x1e);
// A page process told to quit gets this long before it is killed.
constexpr std::chrono::milliseconds quitLimit(5000);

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
            _ended = true;
            _fail();
        }
    });
    // While this widget lives, the process only ends by failing (it crashed, or gave up).
    connect(_process, &QProcess::finished, this, [this] {
        _ended = true;
        _fail();
    });
}

Map3DWebView::~Map3DWebView() {
    QProcess* process = std::exchange(_process, nullptr);
    process->disconnect(this);
    if (_page) {
        // Let go of the page's window before ours goes, out of sight: destroying ours would
        // destroy it from under the page process.
        _page->hide();
        _page->setParent(nullptr);
    }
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

void Map3DWebView::load(const QString& html, const QUrl& base) {
    _send(map3d::encodeLine("load", {html, base.toString(QUrl::FullyEncoded)}));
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
    _buffer += _process->readAllStandardOutput();
    qsizetype end;
    while ((end = _buffer.indexOf('\n')) >= 0) {
        const map3d::Line line = map3d::decodeLine(_buffer.left(end));
        _buffer.remove(0, end + 1);
        if (line.word == "message" && line.texts.size() == 1) {
            emit messageReceived(line.texts[0]);
        } else if (line.word == "failed") {
            _fail();
        } else if (line.word == "window" && line.texts.size() == 1 && !_container) {
            _embed(static_cast<WId>(line.texts[0].toULongLong()));
        }
    }
}

void Map3DWebView::_embed(WId id) {
    QWindow* page = id ? QWindow::fromWinId(id) : nullptr;
    if (!page) {
        _fail();
        return;
    }
    _page = page;
    _container = QWidget::createWindowContainer(page, this);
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

void Map3DWebView::_fail() {
    if (_ended) {
        _waiting.clear();
    }
    emit failed();
}

} // namespace vl
