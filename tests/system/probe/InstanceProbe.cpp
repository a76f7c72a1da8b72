// One more start of the program, in a process of its own: runs the single-instance guard over
// the data folder that LOCALAPPDATA names, with its own arguments, and prints what acquire gave.
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "system/SingleInstanceService.h"

namespace {

QCoro::Task<void> run(QStringList args) {
    vl::SingleInstanceService& guard = vl::SingleInstanceService::instance();
    const bool running = co_await guard.acquire(args, [](const QStringList&) {});
    std::fputs(running ? "acquired\n" : "handed over\n", stdout);
    std::fflush(stdout);
    // Only the running instance ends the guard, as the program does on "Exit"; a start that
    // handed over simply ends.
    if (running) {
        co_await guard.release();
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Started from the loop, so exit() above always has a loop to end.
    QTimer::singleShot(0, [] { run(QCoreApplication::arguments().mid(1)); });
    return app.exec();
}
