#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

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

ScriptedResponse coded(ScriptedResponse r, const QByteArray& coding) {
    if (!coding.isEmpty()) {
        r.headers.emplaceBack("Content-Encoding", coding);
    }
    return r;
}

// `data` deflated by zlib, with its zlib wrapper or as raw deflate data (what many servers
// send as "Content-Encoding: deflate").
QByteArray deflated(const QByteArray& data, bool wrapped) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, wrapped ? MAX_WBITS : -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return out;
}

struct Row {
    const char* name;
    ScriptedResponse response;
    bool whole;
    QByteArray method = "GET";
    bool empty = false; // a whole answer without a body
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
            request.method = row.method;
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
                EXPECT_EQ(streamed ? sunk : response->body, row.empty ? QByteArray() : body);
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
        body,
        {
            {"length, whole", ScriptedResponse::ok(body), true},
            {"length, short",
             framed({{"Content-Length", QByteArray::number(body.size())}}, body.left(100000)), false},
            {"chunked, whole", framed(chunked, ScriptedResponse::chunked(body, 16 * 1024)), true},
            {"gzip, whole", coded(ScriptedResponse::ok(packed), "gzip"), true},
            {"gzip, cut in half", coded(ScriptedResponse::ok(packed.left(packed.size() / 2)), "gzip"), false},
            {"gzip in chunks, whole", coded(framed(chunked, ScriptedResponse::chunked(packed, 4096)), "gzip"),
             true},
            {"gzip in chunks, cut in half",
             coded(framed(chunked, ScriptedResponse::chunked(packed.left(packed.size() / 2), 4096)), "gzip"),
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

// Every framing by every coding: a body that decodes whole, also in several gzip members or as
// raw deflate data, comes out byte for byte; a stream cut short, or followed by bytes that are
// no part of it (a few, or without end), fails within the cap, kept or streamed.
TEST(HttpFraming, EveryFramingByEveryCoding) {
    const QByteArray body = payload();
    const qsizetype half = body.size() / 2;
    const QByteArray gzip = test::gzipped(body);
    struct Coding {
        const char* name;
        QByteArray header;
        QByteArray bytes;
        bool whole;
    };
    const Coding codings[] = {
        {"identity", {}, body, true},
        {"gzip", "gzip", gzip, true},
        {"two gzip members", "gzip", test::gzipped(body.left(half)) + test::gzipped(body.mid(half)), true},
        {"zlib deflate", "deflate", deflated(body, true), true},
        {"raw deflate", "deflate", deflated(body, false), true},
        {"gzip cut in half", "gzip", gzip.left(gzip.size() / 2), false},
        {"raw deflate cut in half", "deflate",
         deflated(body, false).chopped(deflated(body, false).size() / 2), false},
        {"gzip and bytes after its end", "gzip", gzip + "trailing bytes", false},
        {"raw deflate and bytes after its end", "deflate", deflated(body, false) + QByteArray(64, 'x'),
         false},
    };
    std::vector<Row> rows;
    std::vector<std::string> names;
    names.reserve(3 * std::size(codings) + 2);
    for (const Coding& c : codings) {
        names.push_back(std::string("length, ") + c.name);
        rows.push_back({names.back().c_str(), coded(ScriptedResponse::ok(c.bytes), c.header), c.whole});
        names.push_back(std::string("chunked, ") + c.name);
        rows.push_back(
            {names.back().c_str(),
             coded(framed({{"Transfer-Encoding", "chunked"}}, ScriptedResponse::chunked(c.bytes, 5000)),
                   c.header),
             c.whole});
        names.push_back(std::string("until the close, ") + c.name);
        rows.push_back({names.back().c_str(), coded(framed({}, c.bytes), c.header), c.whole});
    }

    // A whole body, then bytes without end: a length far past anything, or chunks for ever.
    ScriptedResponse endless;
    endless.headers = {{"Content-Encoding", "gzip"}, {"Content-Length", "999999999999999999"}};
    endless.before = gzip;
    endless.body = QByteArray(64 * 1024, 'x');
    endless.endless = true;
    endless.trickleBytes = 64 * 1024;
    rows.push_back({"length, gzip and bytes without end", endless, false});
    ScriptedResponse endlessChunks = endless;
    endlessChunks.headers = {{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}};
    endlessChunks.before = ScriptedResponse::chunked(gzip, 5000).chopped(5); // no closing chunk
    endlessChunks.body = ScriptedResponse::chunked(QByteArray(16 * 1024, 'x'), 16 * 1024).chopped(5);
    rows.push_back({"chunked, gzip and chunks without end", endlessChunks, false});
    expectOnlyWholeBodiesPass(body, rows);
}

// Answers that have no body decode nothing, whatever coding their head names.
TEST(HttpFraming, ABodilessAnswerWithACodingIsEmpty) {
    const test::Headers gzip{{"Content-Encoding", "gzip"}};
    ScriptedResponse noContent{204};
    noContent.headers = gzip;
    ScriptedResponse notModified{304};
    notModified.headers = gzip;
    ScriptedResponse empty = coded(ScriptedResponse::ok({}), "gzip");
    ScriptedResponse head = coded(ScriptedResponse::ok({}), "gzip");
    head.headers.emplaceBack("Content-Length", "5000");
    expectOnlyWholeBodiesPass(payload(), {
                                             {"204 with gzip", noContent, true, "GET", true},
                                             {"304 with gzip", notModified, true, "GET", true},
                                             {"length 0 with gzip", empty, true, "GET", true},
                                             {"HEAD with gzip", head, true, "HEAD", true},
                                         });
}

} // namespace
} // namespace vl
