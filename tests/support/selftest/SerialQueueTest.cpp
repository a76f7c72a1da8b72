#include <stdexcept>

#include <QStringList>

#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "support/SerialQueue.h"
#include "support/Spawn.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

// One section: waits for its turn, then holds it across a pause on the clock.
QCoro::Task<void> section(SerialQueue* queue, Clock* clock, QStringList* trace, QString name, Duration pause,
                          bool fails) {
    const auto turn = co_await queue->turn();
    *trace << name + " in";
    co_await clock->sleep(pause);
    *trace << name + " out";
    if (fails) {
        throw std::runtime_error("section failed");
    }
}

TEST(SerialQueue, SectionsRunWholeInTheOrderTheyAsked) {
    FakeClock clock;
    SerialQueue queue;
    QStringList trace;
    // The first pauses longest and the second fails; neither changes the order or stops the rest.
    spawn(section(&queue, &clock, &trace, "a", 3s, false));
    spawn(section(&queue, &clock, &trace, "b", 1s, true));
    spawn(section(&queue, &clock, &trace, "c", 0s, false));
    EXPECT_TRUE(queue.held());
    EXPECT_EQ(queue.waiting(), 2);
    for (int i = 0; i < 5; ++i) {
        clock.advance(1s);
    }
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(trace, (QStringList{"a in", "a out", "b in", "b out", "c in", "c out"}));
    EXPECT_FALSE(queue.held());

    // Free again: the next section enters at once.
    spawn(section(&queue, &clock, &trace, "d", 1s, false));
    EXPECT_EQ(trace.back(), "d in");
    clock.advance(1s);
    ASSERT_TRUE(waitForSpawned());
}

} // namespace
} // namespace vl::test
