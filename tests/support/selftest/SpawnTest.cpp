/*
 * Checks that spawn keeps an unawaited task alive: spawnedRunning counts it until the fake clock
 * wakes it, and the StateError it then throws does not reach the test.
 */
#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Spawn.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> failLater(Clock* clock) {
    co_await clock->sleep(10ms);
    throw StateError("nobody sees this");
}

TEST(Spawn, KeepsTaskRunningAndDropsItsFailure) {
    test::FakeClock clock;
    const int before = spawnedRunning();
    spawn(failLater(&clock));
    EXPECT_EQ(spawnedRunning(), before + 1);
    clock.advance(10ms);
    EXPECT_EQ(spawnedRunning(), before);
}

} // namespace
} // namespace vl
