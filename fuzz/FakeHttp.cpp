/*
 * Stands in for the network with a scripted reply. setScript splits the text into answers and
 * resets the cursor and the request log. Each httpFetch logs its request and takes the next answer
 * in order. The answer's first line becomes a failure, or a status with an optional Content-Type.
 * The rest is handed out as the body. All calls share one function-local Script, so a test sets
 * the script before each run it wants to replay from the start.
 */
#include "FakeHttp.h"

#include <chrono>
#include <utility>

namespace vl {

namespace {

// The answers in the order they are served, the index of the next one, and every request seen
// since the last reset.
struct Script {
    QList<QByteArray> answers;
    qsizetype next = 0;
    QList<HttpRequest> requests;
};

Script& script() {
    static Script s;
    return s;
}

} // namespace

void fuzz::setScript(const QByteArray& text) {
    Script& s = script();
    s.answers.clear();
    s.next = 0;
    s.requests.clear();
    if (text.isEmpty()) {
        return;
    }
    // Split on whole "~~~" lines; each answer keeps its own line breaks.
    QByteArray current;
    bool first = true;
    // For example, "200 text/plain\nhello\n~~~\nX" gives two answers, "200 text/plain\nhello" and
    // "X". A trailing "~~~" line leaves an empty last answer, which httpFetch rejects as
    // malformed.
    for (const QByteArray& line : text.split('\n')) {
        if (line == "~~~") {
            s.answers.append(std::exchange(current, {}));
            first = true;
            continue;
        }
        if (!first) {
            current += '\n';
        }
        current += line;
        first = false;
    }
    s.answers.append(current);
}

const QList<HttpRequest>& fuzz::requests() {
    return script().requests;
}

// Nothing to keep between scripted exchanges.
struct HttpSession::Pool {};

HttpSession::HttpSession()
    : _pool(std::make_unique<Pool>()) {}

HttpSession::~HttpSession() = default;

QCoro::Task<HttpResponse> httpFetch(Clock&, HttpRequest request) {
    Script& s = script();
    // The request is logged before any failure, so requests() also lists exchanges that failed.
    s.requests.append(request);
    if (s.next >= s.answers.size()) {
        throw NetworkError(QStringLiteral("Connection closed"), false);
    }
    // The cursor moves on even when this answer turns into a failure, so a retry gets the answer
    // after it.
    const QByteArray answer = s.answers.at(s.next++);
    const qsizetype end = answer.indexOf('\n');
    const QByteArray head = end < 0 ? answer : answer.left(end);
    if (head.startsWith('X')) {
        throw NetworkError(QStringLiteral("Connection refused"), true);
    }
    if (head.startsWith('T')) {
        throw TimeoutError(std::chrono::seconds(10), QStringLiteral("No answer"));
    }

    HttpResponse response;
    const qsizetype space = head.indexOf(' ');
    bool ok = false;
    // A head of "404" gives status 404 with no header, while a head such as "abc" fails the number
    // parse.
    response.status = head.left(space < 0 ? head.size() : space).toInt(&ok);
    if (!ok) {
        throw NetworkError(QStringLiteral("Malformed answer"), false);
    }
    if (space >= 0) {
        response.headers.append({"Content-Type", head.mid(space + 1)});
    }
    response.url = request.url;
    const QByteArray body = end < 0 ? QByteArray() : answer.mid(end + 1);

    // The same contract as the real exchange: the head before the body, a streamed body in
    // pieces, a kept one bounded.
    if (request.onHead) {
        request.onHead(response);
    }
    if (request.onBody) {
        // A 10000-byte body arrives as pieces of 4096, 4096 and 1808 bytes. The streamed path
        // skips the maxBodyBytes check and leaves response.body empty.
        for (qsizetype at = 0; at < body.size(); at += 4096) {
            request.onBody(body.mid(at, 4096));
        }
        co_return response;
    }
    // A maxBodyBytes of zero or less sets no limit.
    if (request.maxBodyBytes > 0 && body.size() > request.maxBodyBytes) {
        throw IoError(QStringLiteral("Body too large"));
    }
    response.body = body;
    co_return response;
}

} // namespace vl
