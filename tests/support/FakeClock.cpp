/*
 * Implements the manual clock: every timer is an Entry in a list held in a shared State, and
 * advance() repeatedly picks the earliest entry due by the target, moves the clock to its due time
 * and runs its callback. Timers handed out only flag their entry inactive when cancelled or
 * destroyed, and advance() sweeps inactive entries out before each pick. A sequence number breaks
 * ties between equal due times. A periodic entry takes a fresh number each time it fires, so it
 * goes behind timers that were already due at its next time.
 */
#include "support/FakeClock.h"

#include <vector>

namespace vl::test {

// One timer; due is in milliseconds since the clock's start, and among equal due times the lower
// seq fires first.
struct Entry {
    long long due = 0;
    long long interval = 0; // 0: one-shot
    unsigned long long seq = 0;
    bool active = true;
    std::function<void()> callback;
};

struct FakeClock::State {
    QDateTime start;
    long long nowMs = 0;
    unsigned long long nextSeq = 0;
    // Held by shared pointer so a FakeTimer can still flag its entry after advance() has swept it
    // from the list.
    std::vector<std::shared_ptr<Entry>> entries;
};

namespace {

std::shared_ptr<Entry> addEntry(FakeClock::State& s, Duration d, bool repeat, std::function<void()> cb) {
    auto e = std::make_shared<Entry>();
    // Negative delays are clamped to now, so such a timer fires on the next advance, even
    // advance(0).
    e->due = s.nowMs + std::max<long long>(0, d.count());
    // At least 1 ms, so a periodic entry whose due time is bumped can never stay due within one
    // advance() forever.
    e->interval = repeat ? std::max<long long>(1, d.count()) : 0;
    e->seq = s.nextSeq++;
    e->callback = std::move(cb);
    s.entries.push_back(e);
    return e;
}

class FakeTimer final : public Timer {
public:
    FakeTimer(std::shared_ptr<FakeClock::State> state, Duration delay, std::shared_ptr<Entry> entry)
        : _state(std::move(state))
        , _delay(delay)
        , _entry(std::move(entry)) {}
    ~FakeTimer() override { cancel(); }
    // Only flags the entry; advance() removes it from the list on its next round.
    void cancel() override { _entry->active = false; }
    bool isActive() const override { return _entry->active; }
    // Ordered among the others exactly as a timer made now would be.
    void restart() override {
        cancel();
        // The old entry is left for advance() to sweep, and the new one counts its delay from the
        // current time with a fresh sequence number.
        _entry = addEntry(*_state, _delay, _entry->interval > 0, _entry->callback);
    }

private:
    std::shared_ptr<FakeClock::State> _state;
    Duration _delay;
    std::shared_ptr<Entry> _entry;
};

std::unique_ptr<Timer> add(const std::shared_ptr<FakeClock::State>& s, Duration d, bool repeat,
                           std::function<void()> cb) {
    auto entry = addEntry(*s, d, repeat, std::move(cb));
    // The timer shares the State, so it can still flag its entry after the clock itself is gone.
    return std::make_unique<FakeTimer>(s, d, std::move(entry));
}

} // namespace

FakeClock::FakeClock()
    : FakeClock(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch())) {}

FakeClock::FakeClock(QDateTime start)
    : _state(std::make_shared<State>()) {
    _state->start = std::move(start);
}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
    return _state->start.addMSecs(_state->nowMs);
}

Duration FakeClock::elapsed() const {
    return Duration(_state->nowMs);
}

std::unique_ptr<Timer> FakeClock::singleShot(Duration delay, std::function<void()> callback) {
    return add(_state, delay, false, std::move(callback));
}

std::unique_ptr<Timer> FakeClock::periodic(Duration interval, std::function<void()> callback) {
    return add(_state, interval, true, std::move(callback));
}

void FakeClock::advance(Duration d) {
    auto state = _state; // a callback may destroy the clock's owner; keep the state alive
    const long long target = state->nowMs + d.count();
    for (;;) {
        // Swept on every round because a callback may cancel timers, including ones already picked
        // earlier.
        std::erase_if(state->entries, [](const auto& e) { return !e->active; });
        std::shared_ptr<Entry> next;
        for (const auto& e : state->entries) {
            // Earliest due wins and seq breaks ties: entries due at 100 with seq 3 and seq 1 fire
            // seq 1 first.
            if (e->due <= target &&
                (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq))) {
                next = e;
            }
        }
        if (!next) {
            break;
        }
        // The clock never moves backwards, even if an entry's due time lies behind it.
        state->nowMs = std::max(state->nowMs, next->due);
        if (next->interval > 0) {
            // With interval 50, first due 100 and advance to 220, it fires at 100, 150 and 200,
            // and stays due at 250.
            next->due += next->interval;
            next->seq = state->nextSeq++;
        } else {
            next->active = false;
        }
        auto callback = next->callback;
        callback();
    }
    // The clock ends on the target even when no timer fired.
    state->nowMs = std::max(state->nowMs, target);
}

std::optional<Duration> FakeClock::untilNext() const {
    std::optional<long long> due;
    for (const auto& e : _state->entries) {
        if (e->active && (!due || e->due < *due)) {
            due = e->due;
        }
    }
    if (!due) {
        return std::nullopt;
    }
    return Duration(*due - _state->nowMs);
}

int FakeClock::activeTimers() const {
    int n = 0;
    for (const auto& e : _state->entries) {
        n += e->active ? 1 : 0;
    }
    return n;
}

} // namespace vl::test
