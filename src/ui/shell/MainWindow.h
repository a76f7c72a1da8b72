#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

namespace vl {

// The program's one top-level window. It never closes itself: the close button only reports a
// close request, and the shell decides what happens (hiding to the tray). It reports the
// window events the shell follows, and it hosts one content widget that fills it.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Creates the native window at once, still hidden, with this title, its outer rectangle
    // (frame included) at `origin` and `size` in logical pixels. Qt places and sizes the client
    // area, so the client gets the size less the frame margins where the platform knows them
    // before the first show. False when no native window could be made.
    bool openWindow(const QString& title, QPoint origin, QSize size);
    // Ends the application's event loop with 0 when the window is destroyed; nothing else ends it.
    void setQuitWhenDestroyed(bool quit);
    // The widget that fills the window; an earlier one is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return _content; }

signals:
    void shown();
    void restored();
    // A real hide; the spontaneous hide that comes with minimising is not one.
    void hidden();
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* _content = nullptr;
    bool _quitWhenDestroyed = false;
};

} // namespace vl
