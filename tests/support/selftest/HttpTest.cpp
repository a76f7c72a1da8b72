/*
 * Runs httpFetch against a ScriptedHttpServer on a FakeClock. It checks statuses and recorded
 * requests, the redirect limit, head, stall and total time-outs, cut connections, streaming and
 * failing sinks, rejected requests, and that Qt prints no warnings when replies end early. Time
 * limits fire only when a test advances the fake clock from test::wait's callback, once a server
 * count or byte tally shows the exchange has reached the point under test. A replaced getaddrinfo
 * holds one reserved name in a blocking lookup, sharing its progress through the global stuck
 * state.
 */
#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Http.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestWait.h"

namespace {

// A name server that never answers one name: its lookup blocks until the test lets it go.
struct StuckLookup {
    // Guards all four flags, which are read and written from both the lookup's thread and the
    // test's thread.
    std::mutex mutex;
    // Notified on every flag change, so either side can wait for the other.
    std::condition_variable changed;
    // Set when the stuck name's lookup arrives; the test advances the clock only after seeing it.
    bool entered = false;
    // Set by the test to let the blocked lookup return.
    bool released = false;
    // Set just before the blocked lookup returns; still false after the time-out means the
    // exchange did not wait for it.
    bool finished = false;
};
// Single shared instance: the replaced getaddrinfo writes it and the last test reads it.
StuckLookup stuck;
// A name under the reserved .invalid domain, so no real name server resolves it either.
constexpr const char* stuckName = "stuck-lookup.invalid";

} // namespace

// Every lookup of this test program comes here first; all but the stuck name go on to the
// system's.
extern "C" int getaddrinfo(const char* name, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // Resolved once, on the first call; RTLD_NEXT skips this definition and finds the next
    // getaddrinfo in load order.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A null name is passed straight on, since strcmp cannot take it.
    if (name && std::strcmp(name, stuckName) == 0) {
        std::unique_lock lock(stuck.mutex);
        stuck.entered = true;
        stuck.changed.notify_all();
        // Waits at most 20 s, so a test that never releases it cannot block this thread for ever;
        // either way the name is reported as unknown.
        stuck.changed.wait_for(lock, std::chrono::seconds(20), [] { return stuck.released; });
        stuck.finished = true;
        stuck.changed.notify_all();
        return EAI_NONAME;
    }
    return real(name, service, hints, result);
}

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

// Base request for the tests: 30 s head and stall limits, which fire only when the fake clock is
// advanced past them.
HttpRequest get(const QUrl& url) {
    HttpRequest r;
    r.url = url;
    r.headers.emplaceBack("User-Agent", "vistaloom");
    r.headTimeout = 30s;
    r.stallTimeout = 30s;
    return r;
}

// The POST goes to a path with no route, so the server answers 404; a 404 comes back as a
// response, not an IoError.
TEST(Http, GivesEveryStatusAndRecordsTheRequest) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/pic.jpg", ScriptedResponse::ok("JPEGDATA", "image/jpeg"));
    HttpRequest post = get(server.url("/submit?x=1"));
    post.method = "POST";
    post.body = "payload";
    post.headers.emplaceBack("content-type", "text/plain; charset=utf-8");

    const HttpResponse ok = test::wait(httpFetch(clock, get(server.url("/pic.jpg"))));
    const HttpResponse missing = test::wait(httpFetch(clock, post));

    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "JPEGDATA");
    EXPECT_EQ(ok.header("content-type"), "image/jpeg");
    EXPECT_EQ(missing.status, 404);
    // The GET is awaited before the POST starts, so it is always recorded first.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("user-agent"), "vistaloom");
    EXPECT_EQ(server.requests()[1].method, "POST");
    EXPECT_EQ(server.requests()[1].target, "/submit?x=1");
    EXPECT_EQ(server.requests()[1].query().queryItemValue("x"), "1");
    EXPECT_EQ(server.requests()[1].body, "payload");
    EXPECT_EQ(server.requests()[1].header("Content-Type"), "text/plain; charset=utf-8");
}

// Routes chain r0 to r6. From r1 that is five redirects before r6 answers; from r0 it is six, one
// past the limit, so that fetch throws.
TEST(Http, FollowsAtMostFiveRedirects) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    for (int i = 0; i < 6; ++i) {
        server.route("/r" + QByteArray::number(i),
                     ScriptedResponse::redirect("/r" + QByteArray::number(i + 1)));
    }
    server.route("/r6", ScriptedResponse::ok("end"));

    const HttpResponse five = test::wait(httpFetch(clock, get(server.url("/r1"))));
    EXPECT_EQ(five.status, 200);
    EXPECT_EQ(five.body, "end");
    EXPECT_EQ(five.url.path(), "/r6");
    EXPECT_THROW(test::wait(httpFetch(clock, get(server.url("/r0")))), IoError);
}

TEST(Http, HeadThatNeverComesTimesOutOnTheClock) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse silent;
    silent.neverRespond = true;
    server.route("/slow", silent);

    bool advanced = false;
    try {
        // Advances only once the server has seen the request. Moving 29 999 ms and then 1 ms shows
        // the limit fires at exactly 30 s, not earlier.
        test::wait(httpFetch(clock, get(server.url("/slow"))), 10s, [&] {
            if (!advanced && server.count("/slow") == 1) {
                clock.advance(29999ms);
                // Nothing has given up yet: the limit is the next thing due, 1 ms away.
                EXPECT_EQ(clock.untilNext(), std::optional<Duration>(1ms));
                clock.advance(1ms);
                advanced = true;
            }
        });
        FAIL() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.duration(), 30s);
        // The printed form gives the duration as hours, minutes and seconds with microseconds.
        EXPECT_TRUE(e.printed().startsWith("TimeoutException after 0:00:30.000000: "));
    }
}

TEST(Http, StalledBodyFailsButMovingBodyIsNotCut) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse stalled = ScriptedResponse::ok("0123456789");
    // The server sends four of the ten bytes, then goes silent.
    stalled.stallAfter = 4;
    server.route("/stall", stalled);

    HttpRequest request = get(server.url("/stall"));
    qint64 received = 0;
    request.onBody = [&received](const QByteArray& chunk) { received += chunk.size(); };
    bool advanced = false;
    EXPECT_THROW(test::wait(httpFetch(clock, request), 10s,
                            [&] {
                                // The silence starts once the four bytes are in.
                                if (!advanced && received == 4) {
                                    // One jump equal to the stall limit, taken only after the four
                                    // bytes arrived, so the silence is what times out.
                                    clock.advance(30s);
                                    advanced = true;
                                }
                            }),
                 TimeoutError);

    // Ten seconds between bytes is slow, but never 30 s without one: the transfer completes.
    ScriptedResponse slow = ScriptedResponse::ok("abc");
    slow.delayMs = 50;
    server.route("/slow", slow);
    const HttpResponse r =
        test::wait(httpFetch(clock, get(server.url("/slow"))), 10s, [&] { clock.advance(10ms); });
    EXPECT_EQ(r.body, "abc");
}

TEST(Http, CutConnectionAndStreamingSink) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse cut = ScriptedResponse::ok("0123456789");
    // Closes after three of the ten promised bytes, so the length is not met and the fetch throws.
    cut.cutAfter = 3;
    server.route("/cut", cut);
    server.route("/big", ScriptedResponse::ok(QByteArray(3 * 1024 * 1024, 'x')));

    EXPECT_THROW(test::wait(httpFetch(clock, get(server.url("/cut")))), IoError);

    HttpRequest streamed = get(server.url("/big"));
    int status = 0;
    qint64 received = 0;
    // The head arrives before any body chunk; the status check in onBody relies on that order.
    streamed.onHead = [&](const HttpResponse& head) { status = head.status; };
    streamed.onBody = [&](const QByteArray& chunk) {
        EXPECT_EQ(status, 200);
        received += chunk.size();
    };
    const HttpResponse r = test::wait(httpFetch(clock, streamed));
    EXPECT_EQ(received, 3 * 1024 * 1024);
    // With onBody set, every byte goes to the sink and the returned body stays empty.
    EXPECT_TRUE(r.body.isEmpty());

    // A sink that fails aborts the transfer with its own error.
    HttpRequest failing = get(server.url("/big"));
    failing.onBody = [](const QByteArray&) { throw IoError("disk full"); };
    EXPECT_THROW(test::wait(httpFetch(clock, failing)), IoError);
}

// Non-null only during the test below; recordWarning drops messages while it is null.
QStringList* warnings = nullptr;

void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Keeps warnings and worse; debug and info messages are ignored.
    if (warnings && type != QtDebugMsg && type != QtInfoMsg) {
        warnings->append(text);
    }
}

// A sink or a limit that ends an exchange whose reply Qt has already finished on its side (a
// short answer that came whole with its head) must not fail that reply a second time: Qt says
// so on standard error.
TEST(Http, AnExchangeEndedEarlyFailsItsReplyOnce) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/error", ScriptedResponse{500});
    server.route("/small", ScriptedResponse::ok("0123456789"));
    QStringList seen;
    warnings = &seen;
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    // Twenty rounds, since a double failure depends on how reads and signals interleave. Each
    // round ends three exchanges early: in the head signal, in the body sink, and with a 4-byte
    // cap on a 10-byte body.
    for (int i = 0; i < 20; ++i) {
        HttpRequest refused = get(server.url("/error"));
        refused.onHead = [](const HttpResponse& head) {
            if (head.status != 200) {
                throw IoError("not a picture");
            }
        };
        EXPECT_THROW(test::wait(httpFetch(clock, refused)), IoError);
        HttpRequest full = get(server.url("/small"));
        full.onBody = [](const QByteArray&) { throw IoError("disk full"); };
        EXPECT_THROW(test::wait(httpFetch(clock, full)), IoError);
        HttpRequest capped = get(server.url("/small"));
        capped.maxBodyBytes = 4;
        EXPECT_THROW(test::wait(httpFetch(clock, capped)), IoError);
    }
    // Lets late messages from replies that are already torn down arrive before the handler is put
    // back.
    test::processEvents(50ms);
    qInstallMessageHandler(previous);
    warnings = nullptr;
    EXPECT_TRUE(seen.isEmpty()) << seen.join(u'\n').toStdString();
}

TEST(Http, UnusableRequestsFail) {
    test::FakeClock clock;
    // An unknown scheme, then loopback port 1, where nothing is expected to listen.
    EXPECT_THROW(test::wait(httpFetch(clock, get(QUrl("nope://x/y")))), IoError);
    EXPECT_THROW(test::wait(httpFetch(clock, get(QUrl("http://127.0.0.1:1/closed")))), IoError);

    // A header value with a line break never reaches the server as a header of its own.
    test::ScriptedHttpServer server;
    HttpRequest split = get(server.url("/a"));
    split.headers.emplaceBack("X-Note", "a\r\nX-Injected: yes");
    EXPECT_THROW(test::wait(httpFetch(clock, split)), IoError);
    // Nor do a method or a header name that are no HTTP tokens.
    HttpRequest method = get(server.url("/a"));
    method.method = "GET /b HTTP/1.1\r\nX:";
    EXPECT_THROW(test::wait(httpFetch(clock, method)), IoError);
    HttpRequest name = get(server.url("/a"));
    name.headers.emplaceBack("X Note", "a");
    EXPECT_THROW(test::wait(httpFetch(clock, name)), IoError);
    // All three malformed requests were refused before anything was sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

// A limit that ends an exchange while its name is still being looked up ends it at once: the
// loop does not wait for the lookup.
TEST(Http, ALimitEndsAnExchangeWhoseNameIsStillBeingLookedUp) {
    test::FakeClock clock;
    HttpRequest request = get(QUrl(QStringLiteral("http://%1/pic.jpg").arg(QLatin1String(stuckName))));
    // Only the total limit can end this exchange, since it never gets past the lookup.
    request.totalTimeout = 5s;
    bool advanced = false;
    EXPECT_THROW(test::wait(httpFetch(clock, request), 60s,
                            [&] {
                                std::unique_lock lock(stuck.mutex);
                                if (!advanced && stuck.entered) {
                                    // Unlocked before advancing, so the mutex is not held while
                                    // the limit's timer runs.
                                    lock.unlock();
                                    clock.advance(5s);
                                    advanced = true;
                                }
                            }),
                 TimeoutError);
    std::unique_lock lock(stuck.mutex);
    EXPECT_TRUE(stuck.entered);
    // The lookup is still blocked, so the exchange ended without waiting for it.
    EXPECT_FALSE(stuck.finished) << "the exchange waited for the lookup";
    // Releases the lookup and waits for it to return, so its thread stops using stuck before the
    // test ends.
    stuck.released = true;
    stuck.changed.notify_all();
    stuck.changed.wait_for(lock, std::chrono::seconds(20), [] { return stuck.finished; });
}

} // namespace
} // namespace vl
