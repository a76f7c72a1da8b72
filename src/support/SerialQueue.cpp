#include "support/SerialQueue.h"

#include <utility>

namespace vl {

SerialQueue::Turn::Turn(Turn&& other) noexcept
    : _queue(std::exchange(other._queue, nullptr)) {}

SerialQueue::Turn::~Turn() {
    if (_queue) {
        _queue->_release();
    }
}

bool SerialQueue::Awaiter::await_ready() noexcept {
    if (queue._held) {
        return false;
    }
    queue._held = true;
    return true;
}

void SerialQueue::_release() noexcept {
    if (_waiting.empty()) {
        _held = false;
        return;
    }
    // The turn passes straight to the next section, so a section that asks in between queues
    // behind it instead of slipping ahead.
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    next.resume();
}

} // namespace vl
