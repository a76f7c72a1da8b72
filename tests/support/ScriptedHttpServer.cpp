/*
 * Runs a small HTTP/1.1 server over QTcpServer for tests. Each accepted socket gets a Connection
 * record that buffers incoming bytes, parses complete requests (head plus Content-Length body),
 * records them server-wide and queues them per connection. serveNext answers one queued request at
 * a time through the route for its path or the fallback, and the busy flag keeps later pipelined
 * requests waiting while a response is delayed, silent, stalled, trickled or held. send writes the
 * head and then picks one delivery mode, and feed releases held bytes when the test asks. _open
 * lists the connections still live, and a record is freed only when its socket is destroyed.
 */
#include "support/ScriptedHttpServer.h"

#include <algorithm>
#include <optional>

#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

namespace vl::test {

namespace {

// Any status not listed gets the generic phrase "Status", so every code still yields a well-formed
// status line; a response's own reason overrides this in send.
QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Names match case-insensitively and the first match wins; an absent header gives an empty array,
// which send treats the same as a header given with an empty value.
QByteArray headerOf(const Headers& headers, const QByteArray& name) {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

} // namespace

ScriptedResponse ScriptedResponse::ok(QByteArray body, QByteArray contentType) {
    ScriptedResponse r;
    r.body = std::move(body);
    // With an empty content type no Content-Type header is sent at all.
    if (!contentType.isEmpty()) {
        r.headers.emplaceBack("Content-Type", contentType);
    }
    return r;
}

ScriptedResponse ScriptedResponse::redirect(QByteArray location, int status) {
    ScriptedResponse r;
    r.status = status;
    // There is no body, so send adds "Content-Length: 0".
    r.headers.emplaceBack("Location", std::move(location));
    return r;
}

ScriptedResponse ScriptedResponse::json(QByteArray body, int status) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplaceBack("Content-Type", "application/json");
    return r;
}

// Sizes are written in hex; a 10-byte body with piece 4 gives chunks of 4, 4 and 2 bytes, then
// "0\r\n\r\n". An empty body gives only the closing chunk. piece must be positive, since the loop
// advances by it.
QByteArray ScriptedResponse::chunked(const QByteArray& body, qsizetype piece) {
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

namespace {

// The path and query of a target, also of the whole URL a client sends to a proxy.
QByteArray originForm(const QByteArray& target) {
    const qsizetype scheme = target.indexOf("://");
    if (target.startsWith('/') || scheme < 0) {
        return target;
    }
    const qsizetype path = target.indexOf('/', scheme + 3);
    return path < 0 ? QByteArray("/") : target.mid(path);
}

} // namespace

QByteArray RecordedRequest::path() const {
    const QByteArray local = originForm(target);
    // Cut at the first '?', so "/cam?x=1" yields "/cam", the key that routes and count() use.
    const int q = local.indexOf('?');
    return q < 0 ? local : local.left(q);
}

QUrlQuery RecordedRequest::query() const {
    const QByteArray local = originForm(target);
    const int q = local.indexOf('?');
    return q < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(local.mid(q + 1)));
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
    return headerOf(headers, name);
}

// Per-socket state: buffer holds bytes not yet forming a whole request, pending holds parsed
// requests not yet answered, and busy is true while a response is unfinished, so serveNext waits.
struct ScriptedHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    QList<RecordedRequest> pending;
    bool busy = false;
    std::optional<QByteArray> heldBack; // the part of a held body not sent yet
};

ScriptedHttpServer::ScriptedHttpServer() {
    _fallback = [](const RecordedRequest&) {
        ScriptedResponse r;
        r.status = 404;
        r.body = "not found";
        return r;
    };
    connect(&_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
    // Port 0 lets the system pick a free loopback port; failing to listen aborts the process.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("ScriptedHttpServer cannot listen: %s", qPrintable(_server.errorString()));
    }
}

ScriptedHttpServer::~ScriptedHttpServer() {
    // The listener closes first so no new connection arrives while the open ones are aborted.
    _server.close();
    dropConnections();
}

quint16 ScriptedHttpServer::port() const {
    return _server.serverPort();
}

QUrl ScriptedHttpServer::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void ScriptedHttpServer::route(const QByteArray& path, ScriptedResponse response) {
    _routes.insert(path, [response](const RecordedRequest&) { return response; });
}

void ScriptedHttpServer::route(const QByteArray& path, Handler handler) {
    _routes.insert(path, std::move(handler));
}

void ScriptedHttpServer::routeSequence(const QByteArray& path, QList<ScriptedResponse> responses) {
    auto list = std::make_shared<QList<ScriptedResponse>>(std::move(responses));
    // Shared pointers give the copied std::function one counter. The index is clamped to the last
    // entry: with three responses, requests 1 to 3 get them in turn and every later one gets the
    // third.
    auto index = std::make_shared<qsizetype>(0);
    _routes.insert(path, [list, index](const RecordedRequest&) {
        const qsizetype i = std::min(*index, list->size() - 1);
        ++*index;
        return list->at(i);
    });
}

void ScriptedHttpServer::setFallback(Handler handler) {
    _fallback = std::move(handler);
}

int ScriptedHttpServer::count(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : _requests) {
        // Only the path is compared, so "/a?x=1" and "/a" both count for "/a".
        n += r.path() == path ? 1 : 0;
    }
    return n;
}

void ScriptedHttpServer::dropConnections() {
    // A copy is walked and _open cleared first, so disconnected handlers and feed treat these as
    // gone. Disconnecting from this stops this server's slots; the destroyed handler still frees
    // the record when deleteLater runs.
    const auto open = _open;
    _open.clear();
    for (Connection* c : open) {
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
    }
}

void ScriptedHttpServer::feed(qint64 bytes, int responses) {
    // A copy is walked because serveNext can close connections; the _open check skips those. Each
    // held connection uses up one of `responses`, and a negative count never reaches zero, so it
    // means all. feed(100, 1) sends 100 bytes of the first held body only.
    const auto open = _open;
    for (Connection* c : open) {
        if (!c->heldBack || !_open.contains(c)) {
            continue;
        }
        if (responses-- == 0) {
            return;
        }
        const qsizetype n = bytes < 0 ? c->heldBack->size() : std::min<qsizetype>(bytes, c->heldBack->size());
        c->socket->write(c->heldBack->left(n));
        c->heldBack->remove(0, n);
        if (c->heldBack->isEmpty()) {
            // The hold ends with its last byte, so the connection goes on to its next queued
            // request.
            c->heldBack.reset();
            c->busy = false;
            serveNext(c);
        }
    }
}

int ScriptedHttpServer::held() const {
    return static_cast<int>(std::count_if(_open.cbegin(), _open.cend(),
                                          [](const Connection* c) { return c->heldBack.has_value(); }));
}

void ScriptedHttpServer::onNewConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        ++_connections;
        auto* c = new Connection;
        c->socket = socket;
        _open.append(c);
        // A connection may close inside its own signals (a handler dropping connections, a cut
        // response flushed at once): its record goes with the socket, from the event loop.
        connect(socket, &QObject::destroyed, [c] { delete c; });
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
        // removeOne succeeds only while the connection is still listed, so a socket already
        // dropped by dropConnections is not scheduled again.
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (_open.removeOne(c)) {
                c->socket->deleteLater();
            }
        });
    }
}

void ScriptedHttpServer::onReadable(Connection* c) {
    c->buffer += c->socket->readAll();
    // Loops because one read may bring several pipelined requests; incomplete bytes stay in the
    // buffer for the next readyRead.
    for (;;) {
        const int headEnd = c->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        // Lines are split on '\n' and trimmed, so CRLF and bare LF both parse; a line without a
        // colon, or starting with one, is skipped.
        const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
        RecordedRequest req;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        req.method = requestLine.value(0);
        req.target = requestLine.value(1);
        req.peerPort = c->socket->peerPort();
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0) {
                req.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = req.header("Content-Length").toLongLong();
        // The body length comes only from Content-Length (0 when absent). With the head ending at
        // index 40 and a length of 5, the request is taken once 49 bytes are buffered.
        if (c->buffer.size() < headEnd + 4 + length) {
            return;
        }
        req.body = c->buffer.mid(headEnd + 4, length);
        c->buffer.remove(0, headEnd + 4 + length);
        // Recorded before serving, so tests see requests that are never answered.
        _requests.append(req);
        c->pending.append(req);
        serveNext(c);
        if (!_open.contains(c)) {
            return; // closed while serving
        }
    }
}

void ScriptedHttpServer::serveNext(Connection* c) {
    if (c->busy || c->pending.isEmpty()) {
        return;
    }
    const RecordedRequest req = c->pending.takeFirst();
    // The handler runs even when its response never comes, so routeSequence counters and handler
    // side effects still advance.
    const Handler& handler = _routes.contains(req.path()) ? _routes[req.path()] : _fallback;
    const ScriptedResponse response = handler(req);
    if (response.neverRespond) {
        // busy is never cleared here, so later requests on this connection stay unanswered.
        c->busy = true;
        return;
    }
    if (response.delayMs > 0) {
        c->busy = true;
        // The QPointer and the _open check make the timer do nothing if the socket was deleted or
        // dropped during the delay.
        QPointer<QTcpSocket> socket = c->socket;
        QTimer::singleShot(response.delayMs, this, [this, c, socket, response] {
            if (!socket || !_open.contains(c)) {
                return;
            }
            c->busy = false;
            send(c, response);
        });
        return;
    }
    send(c, response);
}

void ScriptedHttpServer::send(Connection* c, const ScriptedResponse& r) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' +
                      (r.reason.isEmpty() ? reasonFor(r.status) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers) {
        head += k + ": " + v + "\r\n";
    }
    // The head carries the body's length unless the response gives Content-Length or
    // Transfer-Encoding, or is framed. The modes below are checked in order, and only the plain
    // path goes on to the next queued request.
    if (headerOf(r.headers, "Content-Length").isEmpty() &&
        headerOf(r.headers, "Transfer-Encoding").isEmpty() && r.framed.isEmpty()) {
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    }
    head += "\r\n";
    // Nothing is written yet: head and body both become held bytes, so with a 30-byte head
    // feed(50) sends the head and 20 body bytes.
    if (r.holdAfter >= 0 && r.holdHead) {
        c->heldBack = head + r.body;
        c->busy = true;
        return;
    }
    c->socket->write(head);
    if (!r.framed.isEmpty()) {
        c->socket->write(r.framed);
        c->socket->disconnectFromHost();
        return;
    }
    if (r.trickleBytes > 0) {
        trickle(c, r);
        return;
    }
    if (r.stallAfter >= 0) {
        c->socket->write(r.body.left(r.stallAfter));
        c->busy = true;
        return;
    }
    if (r.holdAfter >= 0) {
        c->socket->write(r.body.left(r.holdAfter));
        c->heldBack = r.body.mid(r.holdAfter);
        c->busy = true;
        return;
    }
    // The head still announced the whole body, so the client sees a short body before the close.
    if (r.cutAfter >= 0) {
        c->socket->write(r.body.left(r.cutAfter));
        c->socket->disconnectFromHost();
        return;
    }
    c->socket->write(r.body);
    serveNext(c);
}

// The timer belongs to the socket and dies with it; busy is never cleared, so later requests go
// unanswered.
void ScriptedHttpServer::trickle(Connection* c, const ScriptedResponse& r) {
    c->busy = true;
    auto* timer = new QTimer(c->socket);
    timer->setInterval(r.trickleEveryMs);
    auto sent = std::make_shared<qint64>(0);
    QPointer<QTcpSocket> socket = c->socket;
    connect(timer, &QTimer::timeout, this, [this, socket, timer, sent, r] {
        if (!socket) {
            return;
        }
        // Kept short, so a fast stream does not pile up in our own buffer.
        if (socket->bytesToWrite() > 4 * r.trickleBytes) {
            return;
        }
        QByteArray piece;
        if (*sent == 0 && r.endless && !r.before.isEmpty()) {
            piece = r.before;
        }
        while (piece.size() < r.trickleBytes && (r.endless || *sent + piece.size() < r.body.size())) {
            // The repeat offset leaves out `before`. With before of 3 bytes, body "abcd" and
            // 5-byte pieces: tick one sends before plus "ab", tick two "cd" then "abc".
            const qint64 at = (*sent + piece.size() - (r.endless ? r.before.size() : 0)) % r.body.size();
            piece += r.body.mid(at, r.trickleBytes - piece.size());
            if (!r.endless) {
                break;
            }
        }
        // Only a finite body runs out; its timer stops then.
        if (piece.isEmpty()) {
            timer->stop();
            return;
        }
        *sent += piece.size();
        _trickled += piece.size();
        socket->write(piece);
    });
    timer->start();
}

QByteArray gzipped(const QByteArray& data) {
    QProcess gz;
    // -c writes to standard output and -n leaves the name and timestamp out of the gzip header, so
    // output is stable; failing to start, a 60 s wait, a crash or a non-zero exit give an empty
    // result.
    gz.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    // The stand-in AI server links this file too, without GoogleTest: a gzip that cannot run
    // gives nothing, which fails the test that wanted a body.
    if (!gz.waitForStarted()) {
        return {};
    }
    gz.write(data);
    gz.closeWriteChannel();
    if (!gz.waitForFinished(60000) || gz.exitStatus() != QProcess::NormalExit || gz.exitCode() != 0) {
        return {};
    }
    return gz.readAllStandardOutput();
}

} // namespace vl::test
