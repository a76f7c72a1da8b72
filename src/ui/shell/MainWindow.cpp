/*
 * Hosts one content widget in a zero-margin layout and turns native window events into signals.
 * Closing is refused and reported, only non-spontaneous hides count as hides, and leaving the
 * minimised state counts as a restore. openWindow must run before the first show so the client
 * size can be derived from the frame margins.
 */
#include "ui/shell/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/TopLevelWindow.h"

namespace vl {

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

MainWindow::~MainWindow() {
    // Only setQuitWhenDestroyed turns this on; by default, destroying the window leaves the event
    // loop running.
    if (_quitWhenDestroyed) {
        QCoreApplication::exit(0);
    }
}

bool MainWindow::openWindow(const QString& title, QPoint origin, QSize size) {
    setWindowTitle(title);
    // winId() makes the native window now, without showing it.
    if (winId() == 0 || windowHandle() == nullptr) {
        return false;
    }
    // Icon and title-bar theme go on before the first show, so the frame never flashes light.
    prepareTopLevelWindow(winId());
    const QMargins frame = windowHandle()->frameMargins();
    // move() places the frame's corner; the size is the client's.
    move(origin);
    // E.g. an outer size of 1100x720 with frame margins left 8, top 31, right 8, bottom 8 gives a
    // client of 1084x681.
    resize(size.width() - frame.left() - frame.right(), size.height() - frame.top() - frame.bottom());
    return true;
}

void MainWindow::setQuitWhenDestroyed(bool quit) {
    _quitWhenDestroyed = quit;
}

void MainWindow::setContent(QWidget* content) {
    // The earlier content is deleted, not just detached; passing null leaves the window empty.
    delete _content;
    _content = content;
    if (content) {
        layout()->addWidget(content);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; whoever handles closeRequested decides whether it
    // hides.
    event->ignore();
    emit closeRequested();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit shown();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        emit hidden();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        // Fires only when the window leaves the minimised state, e.g. minimised to normal or to
        // maximised, never on normal to maximised.
        if ((old & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized)) {
            emit restored();
        }
    }
}

} // namespace vl
