// The least a Qt Widgets program with a tray icon costs: the yardstick idle_bench holds the
// program against in the same run. A window titled "Minimal" is shown at start; the window
// manager's close button hides it and the icon stays until the process is ended.
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0, 120, 110));
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    menu.addAction(QStringLiteral("Exit"), &app, &QCoreApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();

    // Closing hides the window, as ours does, rather than destroying it.
    struct Window : QWidget {
        void closeEvent(QCloseEvent* event) override {
            event->ignore();
            hide();
        }
    } window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(800, 600);
    window.show();
    return QApplication::exec();
}
