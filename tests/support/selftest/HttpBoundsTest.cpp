#include <utility>
#include <vector>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Http.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

HttpRequest get(const QUrl& url) {
    HttpRequest r;
    r.url = url;
    r.headTimeout = 30s;
    r.stallTimeout = 30s;
    return r;
}

// A peer sending without end, for each kind of download: the kept body stops at its cap, a
// streamed one at its sink's, and the process's peak stays within the cap and a read buffer
// beside what Qt and the test take anyway. Run in a child process, under a 1.5 GB address-space
// limit where the build allows one (the sanitizer's shadow memory alone is far larger), so a
// body that outgrew memory would end it with the limit's failure rather than pass.
TEST(HttpBounds, EndlessBodyKeepsMemoryFlat) {
    struct Row {
        const char* what;
        const char* mode;
        int capMiB;
        const char* ending;
    };
    const Row rows[] = {
        {"update check", "memory", 4, "failed: Response from http://127.0.0.1:"},
        {"AI result", "memory", 64, "failed: Response from http://127.0.0.1:"},
        {"webcam picture", "stream", 64, "failed: enough"},
        {"installer without a length", "stream", 512, "failed: enough"},
    };
    // Each kind, as a body that ends with the connection and as an endless chunked one.
    std::vector<std::pair<Row, const char*>> cases;
    for (const char* framing : {"plain", "chunked"}) {
        for (const Row& row : rows) {
            cases.emplace_back(row, framing);
        }
    }
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    for (const auto& [row, framing] : cases) {
        SCOPED_TRACE(std::string(row.what) + ", " + framing);
        QProcess probe;
        const QStringList args{QString::fromLatin1(row.mode), QString::number(row.capMiB),
                               QString::fromLatin1(framing)};
        if (!addressSanitizer && !prlimit.isEmpty()) {
            probe.start(prlimit,
                        QStringList{QStringLiteral("--as=1500000000"), QStringLiteral(VL_HTTP_PROBE)} + args);
        } else {
            probe.start(QStringLiteral(VL_HTTP_PROBE), args);
        }
        ASSERT_TRUE(probe.waitForFinished(90000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.startsWith(QString::fromLatin1(row.ending))) << out.toStdString();
        const int peak = out.section(QStringLiteral("peak MiB: "), 1).trimmed().toInt();
        EXPECT_GT(peak, 0);
        // Kept bodies cost their cap; what streams through costs only the buffers on the way.
        const int kept = QByteArray(row.mode) == "memory" ? row.capMiB : 0;
        EXPECT_LT(peak, kept + (addressSanitizer ? 900 : 160)) << out.toStdString();
    }
}

// Bodies that decode to far more than they weigh, or do not decode at all, are failures; a
// decoding failure beside status 200 is no response.
TEST(HttpBounds, CompressedBodiesThatAreTooBigOrBroken) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    const QByteArray bomb = test::gzipped(QByteArray(256 * 1024 * 1024, '\0'));
    QByteArray broken = test::gzipped(QByteArray(64 * 1024, 'a') + QByteArray("tail"));
    for (qsizetype i = 12; i < 40 && i < broken.size(); ++i) {
        broken[i] = static_cast<char>(broken[i] ^ 0x5a);
    }
    const QByteArray good = test::gzipped("hello");
    for (const auto& [path, body] : {std::pair{"/bomb", bomb}, {"/broken", broken}, {"/good", good}}) {
        ScriptedResponse r = ScriptedResponse::ok(body, "application/json");
        r.headers.emplaceBack("Content-Encoding", "gzip");
        server.route(path, r);
    }
    EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/good")))).body, "hello");
    EXPECT_THROW(test::wait(httpFetch(clock, get(server.url("/bomb"))), 30s), IoError);
    EXPECT_THROW(test::wait(httpFetch(clock, get(server.url("/broken")))), IoError);

    // Streamed, the broken body fails the same way after the pieces that did decode.
    HttpRequest streamed = get(server.url("/broken"));
    streamed.onBody = [](const QByteArray&) {};
    EXPECT_THROW(test::wait(httpFetch(clock, streamed)), IoError);
}

TEST(HttpBounds, KeptBodyEndsPastItsCap) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/big", ScriptedResponse::ok(QByteArray(4 * 1024 * 1024 + 1, 'x')));
    server.route("/fits", ScriptedResponse::ok(QByteArray(4 * 1024 * 1024, 'x')));
    EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/fits")))).body.size(), 4 * 1024 * 1024);
    try {
        test::wait(httpFetch(clock, get(server.url("/big"))));
        FAIL() << "no failure";
    } catch (const IoError& e) {
        EXPECT_EQ(e.printed(),
                  "Response from " + server.url("/big").toString() + " is larger than 4194304 bytes")
            << e.printed().toStdString();
    }
    HttpRequest small = get(server.url("/fits"));
    small.maxBodyBytes = 10;
    EXPECT_THROW(test::wait(httpFetch(clock, small)), IoError);
}

int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int threads() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

// Slow answers ended by the whole-response limit: each exchange gives back its connection, and
// no thread is left behind.
TEST(HttpBounds, SlowExchangesLeaveNothingBehind) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse trickle = ScriptedResponse::ok("0123456789");
    trickle.stallAfter = 3;
    server.route("/slow", trickle);
    HttpRequest request = get(server.url("/slow"));
    request.stallTimeout = 60s;
    request.totalTimeout = 10s;
    qint64 received = 0;
    request.onBody = [&received](const QByteArray& chunk) { received += chunk.size(); };

    const auto poll = [&] {
        received = 0;
        try {
            // Ended in the middle of the body: once its first bytes are in.
            test::wait(httpFetch(clock, request), 10s, [&] {
                if (received == 3) {
                    clock.advance(10s);
                }
            });
            ADD_FAILURE() << "no time-out";
        } catch (const TimeoutError& e) {
            EXPECT_TRUE(e.printed().endsWith("No complete response from " + server.url("/slow").toString()))
                << e.printed().toStdString();
        }
    };
    poll(); // the first one starts what the process keeps for every later one
    ASSERT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }));
    const int descriptors = openDescriptors();
    const int threadCount = threads();
    for (int i = 0; i < 100; ++i) {
        poll();
    }
    // The server side lets go of its sockets from the event loop.
    EXPECT_TRUE(
        test::runUntil([&] { return openDescriptors() <= descriptors && threads() <= threadCount; }, 10s))
        << "descriptors " << descriptors << " -> " << openDescriptors() << ", threads " << threadCount
        << " -> " << threads();
}

} // namespace
} // namespace vl
