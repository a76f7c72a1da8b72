// Runs the application library's entry in a process of its own, hidden ("--tray"), and acts
// on it from inside its event loop: a dialog is opened and closed while the main window is
// hidden, then the main window is destroyed. Prints what it saw; ends with the entry's code,
// or 3 when the loop did not outlive the dialog.
#include <cstdio>

#include <dlfcn.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace {

bool aliveAfterDialog = false;

QWidget* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "vl::MainWindow") == 0 &&
            widget->windowTitle() == QLatin1String("Vistaloom")) {
            return widget;
        }
    }
    return nullptr;
}

void destroyWindow() {
    QWidget* window = mainWindow();
    aliveAfterDialog = window != nullptr && !window->isVisible();
    std::printf("loop alive after the dialog: %s\n", aliveAfterDialog ? "yes" : "no");
    std::fflush(stdout);
    delete window;
}

void closeDialog(QDialog* dialog) {
    dialog->close();
    // Were the loop to end with the last window, it would not get to this timer.
    QTimer::singleShot(100, &destroyWindow);
}

// Waits for the shell to apply the window's start options (the title is their mark).
void waitForShell() {
    QWidget* window = mainWindow();
    if (window == nullptr) {
        QTimer::singleShot(10, &waitForShell);
        return;
    }
    std::printf("window hidden: %s\n", window->isVisible() ? "no" : "yes");
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QTimer::singleShot(0, dialog, [dialog] { closeDialog(dialog); });
}

// Runs once the entry has made its application.
void startProbe() {
    QTimer::singleShot(0, &waitForShell);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)

int main() {
    void* library = dlopen(VL_APP_LIBRARY, RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Entry = int (*)(int, const char* const*);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "vistaloom_app_main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const char* const args[] = {"--tray"};
    const int code = entry(1, args);
    std::printf("entry returned %d\n", code);
    return aliveAfterDialog ? code : 3;
}
