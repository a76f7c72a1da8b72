#pragma once

#include <coroutine>
#include <deque>

namespace vl {

// Lets asynchronous sections run one at a time, in the order in which they asked for their turn.
// A section awaits `turn()` and holds the result until it ends; dropping the turn hands it to
// the section that asked next. Not thread-safe: everything runs on the event loop.
class SerialQueue {
public:
    class Turn {
    public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        friend class SerialQueue;
        explicit Turn(SerialQueue* queue)
            : _queue(queue) {}
        SerialQueue* _queue;
    };

    struct Awaiter {
        SerialQueue& queue;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> handle) { queue._waiting.push_back(handle); }
        Turn await_resume() noexcept { return Turn(&queue); }
    };

    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Ready at once when nobody holds a turn; otherwise resumes after every earlier section ended.
    Awaiter turn() { return Awaiter{*this}; }
    // Whether a section holds its turn now.
    bool held() const { return _held; }
    // How many sections wait behind the one that holds its turn.
    int waiting() const { return static_cast<int>(_waiting.size()); }

private:
    void _release() noexcept;

    bool _held = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace vl
