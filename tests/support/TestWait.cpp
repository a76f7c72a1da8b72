/*
 * Pumps the Qt event loop for tests, flushing deferred deletes each round; waitForSpawned is
 * runUntil on spawnedRunning reaching zero.
 */
#include "support/TestWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "support/Spawn.h"

namespace vl::test {

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Objects released with deleteLater are deleted between checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The condition is checked before the deadline, so it is tested at least once even with a
        // zero limit.
        if (condition()) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        // Sleep in the event loop rather than spin, so the sockets' events wake us.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void processEvents(std::chrono::milliseconds duration) {
    QElapsedTimer t;
    t.start();
    // With the default zero duration the body runs exactly once.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (t.elapsed() < duration.count());
}

bool waitForSpawned(std::chrono::milliseconds limit) {
    return runUntil([] { return spawnedRunning() == 0; }, limit);
}

} // namespace vl::test
