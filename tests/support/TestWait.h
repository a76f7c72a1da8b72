#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace vl::test {

using namespace std::chrono_literals;

// Runs the event loop until the condition holds; false when the limit (real time) passes first.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// Runs the event loop for a short while so queued network and socket events get delivered.
void processEvents(std::chrono::milliseconds duration = 0ms);

// Runs the event loop until every spawned task has finished (false on the limit).
bool waitForSpawned(std::chrono::milliseconds limit = 10s);

namespace detail {
template <typename T>
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
} // namespace detail

// Waits for a task in a test body: gives its result or rethrows its failure. A task that does
// not finish within the limit fails the test with std::runtime_error instead of hanging it.
// Between polls, `step` runs (for instance a FakeClock advance) when given.
template <typename T>
T wait(QCoro::Task<T> task, std::chrono::milliseconds limit = 10s, std::function<void()> step = {}) {
    auto out = std::make_shared<detail::Outcome<T>>();
    detail::capture<T>(std::move(task), out);
    const bool finished = runUntil(
        [&] {
            if (!out->done && step) {
                step();
            }
            return out->done;
        },
        limit);
    if (!finished) {
        throw std::runtime_error("task did not finish in time");
    }
    if (out->error) {
        std::rethrow_exception(out->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*out->value);
    }
}

} // namespace vl::test
