#include <optional>
#include <vector>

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

// Text that compresses, but not to nothing: a cut stream still leaves whole blocks behind.
QByteArray payload() {
    QByteArray out;
    for (int i = 0; out.size() < 200 * 1024; ++i) {
        out += QByteArray::number(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : " ");
    }
    return out;
}

ScriptedResponse framed(test::Headers headers, QByteArray bytes) {
    ScriptedResponse r;
    r.headers = std::move(headers);
    r.framed = std::move(bytes);
    return r;
}

ScriptedResponse gzipped(ScriptedResponse r) {
    r.headers.emplaceBack("Content-Encoding", "gzip");
    return r;
}

struct Row {
    const char* name;
    ScriptedResponse response;
    bool whole;
};

// Fetches every row's answer, kept and streamed, and checks that only a whole body passes.
void expectOnlyWholeBodiesPass(const QByteArray& body, const std::vector<Row>& rows) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    for (qsizetype i = 0; i < qsizetype(rows.size()); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const QByteArray path = "/" + QByteArray::number(i);
        server.route(path, row.response);
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "streamed" : "kept");
            HttpRequest request;
            request.url = server.url(QString::fromLatin1(path));
            request.headTimeout = 30s;
            request.stallTimeout = 30s;
            request.maxBodyBytes = 1024 * 1024;
            QByteArray sunk;
            if (streamed) {
                request.onBody = [&sunk](const QByteArray& piece) { sunk += piece; };
            }
            std::optional<HttpResponse> response;
            QString failure;
            try {
                response = test::wait(httpFetch(clock, request));
            } catch (const IoError& e) {
                failure = e.printed();
            }
            if (row.whole) {
                ASSERT_TRUE(response) << failure.toStdString();
                EXPECT_EQ(streamed ? sunk : response->body, body);
            } else {
                EXPECT_FALSE(response) << (streamed ? sunk : response->body).size() << " bytes passed";
            }
        }
    }
}

// A body is whole only when its framing says it ended: a body that ends early is a failed
// exchange, kept or streamed, never a shorter body.
TEST(HttpFraming, ABodyThatEndsEarlyFails) {
    const QByteArray body = payload();
    const QByteArray packed = test::gzipped(body);
    const test::Headers chunked{{"Transfer-Encoding", "chunked"}};
    expectOnlyWholeBodiesPass(
        body, {
                  {"length, whole", ScriptedResponse::ok(body), true},
                  {"length, short",
                   framed({{"Content-Length", QByteArray::number(body.size())}}, body.left(100000)), false},
                  {"chunked, whole", framed(chunked, ScriptedResponse::chunked(body, 16 * 1024)), true},
                  {"gzip, whole", gzipped(ScriptedResponse::ok(packed)), true},
                  {"gzip, cut in half", gzipped(ScriptedResponse::ok(packed.left(packed.size() / 2))), false},
                  {"gzip in chunks, whole", gzipped(framed(chunked, ScriptedResponse::chunked(packed, 4096))),
                   true},
                  {"gzip in chunks, cut in half",
                   gzipped(framed(chunked, ScriptedResponse::chunked(packed.left(packed.size() / 2), 4096))),
                   false},
              });
}

// Chunked bodies cut or broken on the wire: a connection closed inside or between chunks, a
// stream without its closing chunk, a chunk-size line that is not hexadecimal. Each must fail,
// however the close falls against the reads.
TEST(HttpFraming, AChunkedBodyThatEndsEarlyFails) {
    const QByteArray body = payload();
    const QByteArray chunks = ScriptedResponse::chunked(body, 16 * 1024);
    const test::Headers chunked{{"Transfer-Encoding", "chunked"}};
    const qsizetype secondEnd = chunks.indexOf("\r\n4000\r\n", 100) + 2;
    const QByteArray badLine =
        chunks.left(secondEnd) + "4zz0\r\n" + body.mid(32 * 1024, 16 * 1024) + "\r\n0\r\n\r\n";
    expectOnlyWholeBodiesPass(
        body, {
                  {"cut inside a chunk", framed(chunked, chunks.left(chunks.size() / 2)), false},
                  {"cut between chunks", framed(chunked, chunks.left(secondEnd)), false},
                  {"no closing chunk", framed(chunked, chunks.left(chunks.size() - 5)), false},
                  {"size line not hexadecimal", framed(chunked, badLine), false},
              });
}

} // namespace
} // namespace vl
