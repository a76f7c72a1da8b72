/*
 * Tests the analytics client against a scripted local HTTP server and a fake clock. Each send must
 * make exactly one POST with a compact JSON body and a text/plain header, whatever status comes
 * back. The payload and default endpoint are checked as fixed values. A server that never answers
 * is given up after five seconds of fake time, and a refused connection ends without error and
 * with no timer left running.
 */
#include "system/PlausibleAnalytics.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/BuildConfig.h"
#include "support/FakeClock.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

TEST(PlausibleAnalytics, PostsTheCompactBodyWithItsOneHeaderWhateverTheStatus) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(PlausibleAnalytics&)> send;
        int status;
        QByteArray body;
    };
    const QList<Case> cases = {
        {"pageview", [](PlausibleAnalytics& a) { return a.pageview(); }, 202,
         R"({"name":"pageview","domain":"vistaloom","url":"https://vistaloom.example/home"})"},
        {"fill job", [](PlausibleAnalytics& a) { return a.event(QStringLiteral("ai_fill")); }, 500,
         R"({"name":"ai_fill","domain":"vistaloom","url":"https://vistaloom.example/home"})"},
        {"upsample job", [](PlausibleAnalytics& a) { return a.event(QStringLiteral("ai_upsample")); }, 404,
         R"({"name":"ai_upsample","domain":"vistaloom","url":"https://vistaloom.example/home"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHttpServer server;
        // Only the status varies; 404 and 500 must neither throw nor cause a second request.
        ScriptedResponse answer = ScriptedResponse::ok("ignored");
        answer.status = c.status;
        server.route("/api/event", answer);
        test::FakeClock clock;
        PlausibleAnalytics analytics(clock, server.url(QStringLiteral("/api/event")));

        test::wait(c.send(analytics));

        ASSERT_EQ(server.requests().size(), 1);
        const test::RecordedRequest& r = server.requests()[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/api/event");
        EXPECT_EQ(r.body, c.body);
        // The body is JSON, but the expected content type is text/plain.
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
}

TEST(PlausibleAnalytics, PayloadDefaultsToPageview) {
    EXPECT_EQ(writeJson(PlausibleAnalytics::eventPayload()),
              R"({"name":"pageview","domain":"vistaloom","url":"https://vistaloom.example/home"})");
}

TEST(PlausibleAnalytics, EndpointIsTheConfiguredHostOnPort9093) {
    const QUrl url = PlausibleAnalytics::defaultEndpoint();
    // The host comes from the build configuration, so the expected URL is built from the same
    // value.
    EXPECT_EQ(url.toString(), QStringLiteral("http://%1:9093/api/event").arg(build::analyticsHost));
}

// Sets a flag on completion, so the test can see that the send is still pending while fake time is
// short of five seconds.
QCoro::Task<void> pageviewThenMark(PlausibleAnalytics* analytics, bool* finished) {
    co_await analytics->pageview();
    *finished = true;
}

TEST(PlausibleAnalytics, SilentEndpointIsGivenUpQuietlyAfterFiveSeconds) {
    test::ScriptedHttpServer server;
    ScriptedResponse silent;
    silent.neverRespond = true;
    server.route("/api/event", silent);
    test::FakeClock clock;
    PlausibleAnalytics analytics(clock, server.url(QStringLiteral("/api/event")));

    bool finished = false;
    auto task = pageviewThenMark(&analytics, &finished);
    // Real event-loop turns run until the server has recorded the request.
    ASSERT_TRUE(test::runUntil([&] { return server.count("/api/event") == 1; }));
    // The client learns that its request went out a moment after the server has it; only then
    // does the opening's 2 s limit give way to the 5 s wait for the head.
    ASSERT_TRUE(test::runUntil([&] { return clock.untilNext() == std::optional<Duration>(5s); }));
    // Only the wait for the head is pending; the 2 s opening timer is already gone.
    EXPECT_EQ(clock.activeTimers(), 1);
    // 4999 ms leaves 1 ms on the timer, and the send must still be open.
    clock.advance(4999ms);
    EXPECT_EQ(clock.untilNext(), std::optional<Duration>(1ms));
    EXPECT_FALSE(finished);
    clock.advance(1ms);
    // Once the last millisecond passes, the send ends without throwing; the 5 s here bounds the
    // real-time wait.
    EXPECT_NO_THROW(test::wait(std::move(task), 5s));
    EXPECT_TRUE(finished);
}

TEST(PlausibleAnalytics, RefusedConnectionCompletesQuietly) {
    // Port 0 lets the system pick a free port, and closing the server leaves a port that refuses
    // connections.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const quint16 port = gone.serverPort();
    gone.close();
    test::FakeClock clock;
    PlausibleAnalytics analytics(clock, QUrl(QStringLiteral("http://127.0.0.1:%1/api/event").arg(port)));

    EXPECT_NO_THROW(test::wait(analytics.event(QStringLiteral("ai_fill")), 5s));
    // No timer may outlive the failed attempt.
    EXPECT_EQ(clock.activeTimers(), 0);
}

} // namespace
} // namespace vl
