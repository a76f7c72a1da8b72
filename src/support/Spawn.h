#pragma once

#include <qcoro/qcorotask.h>

namespace vl {

namespace detail {
void spawnStarted();
void spawnFinished();

template <typename T>
QCoro::Task<void> runSpawned(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Nobody waits for a spawned task, so nobody could show its failure.
    }
    spawnFinished();
}
} // namespace detail

// Starts a task without waiting for it. The task keeps running after this returns and every
// failure it raises is dropped.
template <typename T>
void spawn(QCoro::Task<T> task) {
    detail::spawnStarted();
    detail::runSpawned(std::move(task));
}

// How many spawned tasks have not finished yet (tests wait for this to reach zero).
int spawnedRunning();

} // namespace vl
