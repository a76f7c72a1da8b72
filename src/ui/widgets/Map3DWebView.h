#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QProcess;
class QWindow;

namespace vl {

namespace map3d {
struct Line;
} // namespace map3d

// The 3D view's web view: a page process of ours (map3d/) whose native window this widget
// embeds, and whose channel messages it relays. The web engine, Qt Quick and GL live only in
// that process, which starts after this widget's first frame and ends with the widget; a
// process that cannot start, crashes or ends reports `failed`. So does a process that says what
// the page never says (a line without end, a text that is not base64 or not UTF-8, a window that
// is not its own, a second window): it is ended at once.
class Map3DWebView : public QWidget {
    Q_OBJECT
public:
    Map3DWebView(QString program, QWidget* parent);
    ~Map3DWebView() override;

    // Loads a page text with its base URL; a load asked for before the process runs waits.
    // False once the page process has ended: nothing loads any more.
    bool load(const QString& html, const QUrl& base);
    // Loads "<html></html>" without a base URL.
    void blank();
    // Runs a script in the page (tests post through the channel with it).
    void runJavaScript(const QString& script);

    // The page process, or 0 while none runs.
    qint64 processId() const;
    // The page's window has been taken in.
    bool embedded() const { return _container != nullptr; }

    // The page process beside the application library.
    static QString defaultProgram();

signals:
    void messageReceived(const QString& text);
    void failed();
    // The page's window now sits in this widget.
    void embeddedWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _start();
    void _send(const QByteArray& line);
    void _read();
    void _handle(const map3d::Line& line);
    void _embed(const QString& id);
    // Lets go of the page's window, leaving it to the page process.
    void _releasePage();
    void _end();
    void _broken();

    QString _program;
    QProcess* _process = nullptr;
    QWidget* _container = nullptr;
    QPointer<QWindow> _page;
    bool _startPending = false;
    // The process failed to start or ended: nothing more is sent, nothing starts again.
    bool _ended = false;
    // Commands given before the process started.
    QList<QByteArray> _waiting;
    // What came from the process after its last full line.
    QByteArray _buffer;
};

} // namespace vl
