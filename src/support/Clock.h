#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QDateTime>

#include <qcoro/qcorotask.h>

namespace vl {

using Duration = std::chrono::milliseconds;

// A running one-shot or periodic timer. Destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
    // Starts the delay again from now, as a new timer would, also after it fired or was
    // cancelled; cheaper than making a new one where this happens often (once per read chunk).
    virtual void restart() = 0;
};

// The one source of "now" and of timers for the application's logic, so tests can move time
// forward in milliseconds instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Time that only moves forward, for measuring how long something took: unlike now(), it
    // does not jump when the user or a time sync sets the wall clock.
    virtual Duration elapsed() const = 0;

    // The callback runs on the event loop; it must not throw.
    virtual std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) = 0;
    virtual std::unique_ptr<Timer> periodic(Duration interval, std::function<void()> callback) = 0;

    // Resumes the awaiting coroutine once the delay has passed on this clock.
    QCoro::Task<void> sleep(Duration delay);

    // The wall clock and Qt timers.
    static Clock& system();
};

} // namespace vl
