#pragma once

#include <coroutine>

#include <QObject>

namespace vl {

// How a coroutine waits for an object's signal (a reply finishing, a socket connecting, a
// timer): the handlers open the latch, and the one waiting coroutine resumes from the event
// loop, never inside the signal. So the coroutine may destroy the object, its client or anything
// else once it runs on, while Qt is no longer inside a member function of that object. Resuming
// inside the signal looks fine in a debug build and crashes the optimised one.
class Latch {
public:
    Latch() = default;
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    // Opens the latch; only the first call counts. Safe from any signal handler or callback.
    void open();
    bool isOpen() const { return _open; }

    // The awaitable; the latch itself stays where it is. A destroyed latch drops a resumption it
    // had queued.
    auto wait() {
        struct Awaiter {
            Latch* latch;
            bool await_ready() const noexcept { return latch->_open; }
            void await_suspend(std::coroutine_handle<> handle) { latch->_waiter = handle; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    QObject _context;
    std::coroutine_handle<> _waiter;
    bool _open = false;
};

} // namespace vl
