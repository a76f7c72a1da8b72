#include "support/Clock.h"

#include <coroutine>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace vl {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(Duration delay, bool repeat, std::function<void()> callback)
        : _timer(new QTimer)
        , _delay(delay) {
        _timer->setSingleShot(!repeat);
        _timer->setTimerType(Qt::PreciseTimer);
        _callback = std::move(callback);
        QObject::connect(_timer, &QTimer::timeout, [this] {
            // The callback may destroy this timer (a resumed coroutine drops its awaiter), so it
            // runs from a copy on the stack.
            auto callback = _callback;
            callback();
        });
        _timer->start(delay);
    }
    // Destroying may happen inside the QTimer's own timeout signal: the QTimer is cut off at once
    // and deleted from the event loop, once that signal has returned.
    ~QtTimer() override {
        _timer->stop();
        _timer->disconnect();
        if (QCoreApplication::instance() != nullptr) {
            _timer->deleteLater();
        } else {
            delete _timer; // no event loop is left to do it
        }
    }
    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }
    void restart() override { _timer->start(_delay); }

private:
    QTimer* _timer;
    Duration _delay;
    std::function<void()> _callback;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    Duration elapsed() const override {
        static const QElapsedTimer started = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return Duration(started.elapsed());
    }
    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(delay, false, std::move(callback));
    }
    std::unique_ptr<Timer> periodic(Duration interval, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(interval, true, std::move(callback));
    }
};

// Awaitable that resumes on a clock's single-shot timer, whichever clock it is.
struct ClockSleep {
    Clock& clock;
    Duration delay;
    std::unique_ptr<Timer> timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        timer = clock.singleShot(delay, [handle] { handle.resume(); });
    }
    void await_resume() noexcept {}
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay) {
    co_await ClockSleep{*this, delay, nullptr};
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

} // namespace vl
