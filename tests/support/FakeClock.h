#pragma once

#include <memory>
#include <optional>

#include "support/Clock.h"

namespace vl::test {

// A clock that moves only when told. advance() fires every timer that falls due on the way, in
// the order of their due times (creation order on ties), with now() set to each due time.
class FakeClock final : public Clock {
public:
    // Starts at the current wall time, whole seconds, so files written by the test look recent.
    FakeClock();
    explicit FakeClock(QDateTime start);
    ~FakeClock() override;

    QDateTime now() const override;
    Duration elapsed() const override;
    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override;
    std::unique_ptr<Timer> periodic(Duration interval, std::function<void()> callback) override;

    void advance(Duration d);
    // How many timers are armed.
    int activeTimers() const;
    // The time from now to the next armed timer; none when no timer is armed.
    std::optional<Duration> untilNext() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace vl::test
