#pragma once

#include <coroutine>
#include <deque>

namespace vl {

// Lets coroutines on the event loop take turns: `co_await mutex.lock()` waits until every earlier
// holder has let go, in the order they asked, and gives a guard that lets go when it ends.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* mutex);
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        AsyncMutex* _mutex;
    };

    struct Awaiter {
        AsyncMutex& mutex;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        Guard await_resume() noexcept;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Awaiter lock();
    bool isLocked() const;

private:
    void _unlock();

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace vl
