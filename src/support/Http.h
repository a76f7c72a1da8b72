#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "support/Clock.h"
#include "support/Errors.h"

namespace vl {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A transfer that failed on the way, with the network's own text. `unreachable` says the peer
// could not be reached or dropped the connection, as opposed to a failure of the exchange itself
// (TLS, a redirect loop, a proxy refusing), which trying again would not mend.
class NetworkError : public IoError {
public:
    NetworkError(QString text, bool unreachable)
        : IoError(std::move(text))
        , _unreachable(unreachable) {}
    bool unreachable() const { return _unreachable; }

private:
    bool _unreachable;
};

// Connections kept open between the exchanges that share it, so a series of requests to one
// server pays for one opening (and one TLS handshake). It must outlive every exchange that uses
// it; destroying it closes the idle connections.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    struct Pool;
    Pool& pool() { return *_pool; }

private:
    std::unique_ptr<Pool> _pool;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body; // empty when the request streamed it to onBody
    QUrl url;        // after redirects

    // The first header of that name, compared without regard to letter case.
    QByteArray header(const QByteArray& name) const;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    // Limits measured on the request's clock; zero means no limit.
    Duration connectTimeout{0}; // until the request has been sent
    Duration headTimeout{0};    // until the final response head, redirects included; counted from
                                // the end of the opening when connectTimeout is set
    Duration stallTimeout{0};   // longest time in which no byte moves either way
    Duration totalTimeout{0};   // until the whole response has arrived
    Duration bodyTimeout{0};    // from the final response head to the body's end
    int maxRedirects = 5;

    // A body kept in memory past this size ends the exchange with IoError. A body streamed to
    // onBody is the sink's to bound.
    qint64 maxBodyBytes = 4 * 1024 * 1024;

    // Shared by several exchanges, so they can reuse one connection. Null: the exchange opens a
    // connection of its own and closes it at the end.
    HttpSession* session = nullptr;

    // For tests: a PEM file of the only authorities a server's certificate may come from (empty:
    // the system's), and curl's CONNECT_TO entries ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT",
    // empty parts match any) that send connections meant for one peer to another.
    QString trustedCertificates;
    QStringList connectTo;

    // Streaming: onHead sees the final head before any body byte; onBody then gets the body in
    // pieces as it arrives instead of collecting it. Either may throw to abort the transfer.
    std::function<void(const HttpResponse& head)> onHead;
    std::function<void(const QByteArray& chunk)> onBody;
};

// Makes room in a body for `more` bytes, never past `cap` (unless `more` needs it): left to
// itself, a growing QByteArray may take nearly twice the size it holds, so a body kept up to its
// cap would cost twice the cap.
void growWithin(QByteArray& body, qsizetype more, qint64 cap);

// One HTTP/1.1 exchange, on the request's session or on connections of its own. Gives the final
// response whatever its status; fails with TimeoutError when a limit passes and with IoError (the
// network's own text) when no complete response arrives, a body cannot be decoded or outgrows its
// cap. However it ends, its transfer is over and its connections are closed or back in the
// session. Runs on the calling thread's event loop, and so do onHead and onBody; only curl's name
// lookups run on a thread of curl's own, which none of our code shares.
QCoro::Task<HttpResponse> httpFetch(Clock& clock, HttpRequest request);

} // namespace vl
