#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

namespace vl::test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct ScriptedResponse {
    int status = 200;
    QByteArray reason; // empty: the usual phrase for the status
    Headers headers;   // Content-Length is added unless given, or Transfer-Encoding is
    QByteArray body;

    int delayMs = 0;           // real-time pause before the head
    bool neverRespond = false; // read the request, then keep the connection open in silence
    qint64 stallAfter = -1;    // send the head and this many body bytes, then fall silent
    qint64 cutAfter = -1;      // send the head and this many body bytes, then close the connection
    qint64 holdAfter = -1;     // send the head and this many body bytes, the rest only as feed() says
    bool holdHead = false;     // with holdAfter, hold the head back as well (it counts as held bytes)
    // Send the body in pieces of this many bytes, one every trickleEveryMs of real time (0: as fast
    // as the connection takes them); with endless, the body repeats for ever (give a
    // Content-Length header then, or "Transfer-Encoding: chunked" with a body of whole chunks).
    qint64 trickleBytes = 0;
    int trickleEveryMs = 0;
    bool endless = false;
    // With endless: sent once ahead of the repeating body (a whole body, then bytes without end).
    QByteArray before;
    // Sent after the head in place of the body, byte for byte, with no Content-Length added: a
    // framing of the test's own making (chunks, a broken chunk line, a cut). The connection then
    // closes.
    QByteArray framed;

    static ScriptedResponse ok(QByteArray body, QByteArray contentType = {});
    static ScriptedResponse redirect(QByteArray location, int status = 302);
    static ScriptedResponse json(QByteArray body, int status = 200);
    // `body` in chunked transfer coding, in chunks of `piece` bytes, with the closing chunk.
    static QByteArray chunked(const QByteArray& body, qsizetype piece);
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query, or the whole URL when sent to a proxy
    Headers headers;   // in the order received, names as sent
    QByteArray body;
    quint16 peerPort = 0; // the client's end of the connection

    QByteArray path() const;
    QUrlQuery query() const;
    QByteArray header(const QByteArray& name) const;
};

// A real HTTP/1.1 server on 127.0.0.1, on a port the system picks, running in the test's own
// event loop. Answers come from routes (by path, without the query); an unrouted path gets 404.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer() override;

    quint16 port() const;
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    void route(const QByteArray& path, ScriptedResponse response);
    void route(const QByteArray& path, Handler handler);
    // Answers in turn; the last one repeats.
    void routeSequence(const QByteArray& path, QList<ScriptedResponse> responses);
    void setFallback(Handler handler);

    const QList<RecordedRequest>& requests() const { return _requests; }
    int count(const QByteArray& path) const;
    // Connections accepted so far.
    int connections() const { return _connections; }
    // Connections still open on the server's side.
    int openConnections() const { return static_cast<int>(_open.size()); }
    // Body bytes sent so far by trickled responses.
    qint64 trickled() const { return _trickled; }
    // Closes every open connection (the listener stays).
    void dropConnections();
    // Sends up to `bytes` more (the whole rest when negative) of every held body, or of the first
    // `responses` of them, oldest first; a body sent whole ends its hold. So a test paces a
    // transfer by its own steps, not by real time.
    void feed(qint64 bytes = -1, int responses = -1);
    // Responses still holding back part of their body.
    int held() const;

private:
    struct Connection;
    void onNewConnection();
    void onReadable(Connection* c);
    void serveNext(Connection* c);
    void send(Connection* c, const ScriptedResponse& r);
    void trickle(Connection* c, const ScriptedResponse& r);

    QTcpServer _server;
    QHash<QByteArray, Handler> _routes;
    Handler _fallback;
    QList<RecordedRequest> _requests;
    QList<Connection*> _open;
    int _connections = 0;
    qint64 _trickled = 0;
};

// `data` compressed by the real gzip, as a server sends a body with "Content-Encoding: gzip".
QByteArray gzipped(const QByteArray& data);

} // namespace vl::test
