// Objects that are dropped inside their own signal or callback. A debug build mostly survives
// these; the optimised one crashed on each until they were made sound.
#include <memory>

#include <QTcpSocket>

#include <gtest/gtest.h>

#include "support/Clock.h"
#include "support/FakeClock.h"
#include "support/Http.h"
#include "support/Latch.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

struct ClockRow {
    const char* name;
    bool periodic;
};

TEST(OwnSignal, TimersOfBothClocksMayBeDroppedByTheirOwnCallback) {
    test::FakeClock fake;
    for (Clock* clock : {static_cast<Clock*>(&fake), &Clock::system()}) {
        for (const ClockRow row : {ClockRow{"single shot", false}, ClockRow{"periodic", true}}) {
            SCOPED_TRACE(row.name);
            std::unique_ptr<Timer> timer;
            int fired = 0;
            const auto callback = [&] {
                ++fired;
                timer.reset();
            };
            timer = row.periodic ? clock->periodic(1ms, callback) : clock->singleShot(1ms, callback);
            EXPECT_TRUE(test::runUntil(
                [&] {
                    fake.advance(5ms);
                    return fired > 0;
                },
                5s));
            test::processEvents(10ms);
            EXPECT_EQ(fired, 1);
            EXPECT_EQ(timer, nullptr);
        }
        // A sleep drops its timer as soon as it resumes, inside that timer's callback.
        test::wait(clock->sleep(1ms), 5s, [&] { fake.advance(5ms); });
    }
}

QCoro::Task<int> fetchStatus(Clock* clock, HttpRequest request) {
    const HttpResponse response = co_await httpFetch(*clock, std::move(request));
    co_return int(response.status);
}

// Every way an exchange can end inside one of its reply's signals: a limit fired by the clock
// aborts it from a timer, a sink aborts it from readyRead or from the head's signal, the peer
// cuts it. Each time the reply and its client go as soon as the coroutine runs on.
TEST(OwnSignal, RepliesEndedInsideTheirOwnSignals) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse stalled = ScriptedResponse::ok("0123456789");
    stalled.stallAfter = 2;
    server.route("/stall", stalled);
    ScriptedResponse cut = ScriptedResponse::ok("0123456789");
    cut.cutAfter = 2;
    server.route("/cut", cut);
    server.route("/body", ScriptedResponse::ok(QByteArray(256 * 1024, 'x')));

    struct Row {
        const char* name;
        QByteArray path;
        bool throwOnHead;
        bool throwOnBody;
    };
    for (const Row& row : {Row{"stall limit", "/stall", false, false}, Row{"cut", "/cut", false, false},
                           Row{"head sink", "/body", true, false}, Row{"body sink", "/body", false, true}}) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < 20; ++round) {
            HttpRequest request;
            request.url = server.url(QString::fromUtf8(row.path));
            request.stallTimeout = 30s;
            if (row.throwOnHead) {
                request.onHead = [](const HttpResponse&) { throw IoError("refused head"); };
            }
            if (row.throwOnBody) {
                request.onBody = [](const QByteArray&) { throw IoError("disk full"); };
            }
            // Only the stall needs the clock: its limit ends it once the two bytes are in.
            qint64 received = 0;
            const bool stall = row.path == "/stall";
            if (stall) {
                request.onBody = [&received](const QByteArray& chunk) { received += chunk.size(); };
            }
            EXPECT_THROW(test::wait(fetchStatus(&clock, request), 10s,
                                    [&] {
                                        if (stall && received == 2) {
                                            clock.advance(30s);
                                        }
                                    }),
                         Error);
        }
    }
}

// The test kit's server: a handler may close the connection it is serving, and a cut response
// may close it while the request is still being read.
TEST(OwnSignal, ScriptedServerConnectionsClosedWhileServing) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/drop", [&server](const test::RecordedRequest&) {
        server.dropConnections();
        return ScriptedResponse::ok("late");
    });
    ScriptedResponse cut = ScriptedResponse::ok("");
    cut.cutAfter = 0;
    server.route("/cut", cut);

    for (const char* path : {"/drop", "/cut"}) {
        SCOPED_TRACE(path);
        // Two requests in one write: the second is still in the buffer when the first closes.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(client.waitForConnected(5000));
        const QByteArray request = QByteArray("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        client.write(request + request);
        EXPECT_TRUE(test::runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5s));
    }
    // The server still serves.
    server.route("/ok", ScriptedResponse::ok("fine"));
    HttpRequest request;
    request.url = server.url("/ok");
    EXPECT_EQ(test::wait(fetchStatus(&clock, request)), 200);
}

QCoro::Task<void> waitThenDrop(Latch* latch, std::unique_ptr<Timer>* timer, bool* resumed) {
    co_await latch->wait();
    timer->reset();
    *resumed = true;
}

// The shared way itself: a coroutine woken from a signal runs on only after it has returned.
TEST(OwnSignal, LatchResumesFromTheEventLoop) {
    test::FakeClock clock;
    Latch latch;
    std::unique_ptr<Timer> timer;
    bool resumed = false;
    waitThenDrop(&latch, &timer, &resumed);
    timer = clock.singleShot(1ms, [&] {
        latch.open();
        EXPECT_FALSE(resumed);
    });
    clock.advance(1ms);
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(test::runUntil([&] { return resumed; }, 5s));
}

} // namespace
} // namespace vl
