#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

TEST(FakeClock, FiresDueTimersInOrderAtTheirOwnTime) {
    FakeClock clock;
    const QDateTime start = clock.now();
    QStringList fired;
    auto late =
        clock.singleShot(3000ms, [&] { fired << QStringLiteral("late@%1").arg(start.msecsTo(clock.now())); });
    auto tick =
        clock.periodic(1000ms, [&] { fired << QStringLiteral("tick@%1").arg(start.msecsTo(clock.now())); });
    auto tie =
        clock.singleShot(1000ms, [&] { fired << QStringLiteral("tie@%1").arg(start.msecsTo(clock.now())); });
    // A timer armed by a callback fires in the same advance when it falls due within it.
    auto chained = clock.singleShot(500ms, [&] {
        static std::unique_ptr<Timer> next;
        next = clock.singleShot(
            100ms, [&] { fired << QStringLiteral("chained@%1").arg(start.msecsTo(clock.now())); });
    });

    clock.advance(3000ms);
    EXPECT_EQ(fired,
              (QStringList{"chained@600", "tick@1000", "tie@1000", "tick@2000", "late@3000", "tick@3000"}));
    EXPECT_EQ(start.msecsTo(clock.now()), 3000);
}

TEST(FakeClock, CancelledAndDestroyedTimersNeverFire) {
    FakeClock clock;
    int fired = 0;
    auto a = clock.singleShot(10ms, [&] { ++fired; });
    auto b = clock.periodic(10ms, [&] { ++fired; });
    a->cancel();
    b.reset();
    clock.advance(1000ms);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(FakeClock, SleepResumesOnlyWhenAdvancedFarEnough) {
    FakeClock clock;
    bool resumed = false;
    auto sleeper = [](FakeClock* c, bool* flag) -> QCoro::Task<void> {
        co_await c->sleep(2000ms);
        *flag = true;
    };
    auto task = sleeper(&clock, &resumed);
    clock.advance(1999ms);
    EXPECT_FALSE(resumed);
    clock.advance(1ms);
    EXPECT_TRUE(resumed);
}

} // namespace
} // namespace vl::test
