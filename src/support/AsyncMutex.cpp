/*
 * Hands the lock to one coroutine at a time. A free mutex is taken in await_ready without
 * suspending, and a held one queues the caller. When a guard ends, it either frees the mutex or
 * resumes the next queued coroutine, which then owns it.
 */
#include "support/AsyncMutex.h"

#include <utility>

namespace vl {

AsyncMutex::Guard::Guard(AsyncMutex* mutex)
    : _mutex(mutex) {}

AsyncMutex::Guard::Guard(Guard&& other) noexcept
    : _mutex(std::exchange(other._mutex, nullptr)) {}

AsyncMutex::Guard::~Guard() {
    if (_mutex) {
        _mutex->_unlock();
    }
}

bool AsyncMutex::Awaiter::await_ready() noexcept {
    if (mutex._locked) {
        return false;
    }
    mutex._locked = true;
    return true;
}

void AsyncMutex::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    mutex._waiting.push_back(waiting);
}

AsyncMutex::Guard AsyncMutex::Awaiter::await_resume() noexcept {
    return Guard(&mutex);
}

AsyncMutex::Awaiter AsyncMutex::lock() {
    return Awaiter{*this};
}

bool AsyncMutex::isLocked() const {
    return _locked;
}

void AsyncMutex::_unlock() {
    if (_waiting.empty()) {
        _locked = false;
        return;
    }
    // The lock passes straight to the next in line, so nobody who asked later can slip in.
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    // Runs the next holder inside the releasing guard's destructor, before that guard's coroutine
    // continues.
    next.resume();
}

} // namespace vl
