#include "support/Http.h"

#include <exception>
#include <memory>
#include <optional>

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

#include "support/Errors.h"
#include "support/Latch.h"

namespace vl {

struct HttpSession::Pool {
    QNetworkAccessManager client;
};

HttpSession::HttpSession()
    : _pool(std::make_unique<Pool>()) {}

HttpSession::~HttpSession() = default;

namespace {

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

bool isUnreachable(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

enum class Limit { None, Connect, Head, Stall, Total, Body };

// What Qt may hold of a body we have not read yet. We read on every readyRead, so this only
// keeps a peer that sends faster than we take from growing the process.
constexpr qint64 readBufferBytes = 256 * 1024;

// A compressed body, inflated by us rather than by Qt: Qt hands over a stream cut before its end
// as complete, and inflates a body whole before we can count it against a cap.
class Inflater {
public:
    Inflater() {
        // 32 on top of the window bits takes both the gzip and the zlib wrapper.
        _ready = inflateInit2(&_z, MAX_WBITS + 32) == Z_OK;
    }
    ~Inflater() {
        if (_ready) {
            inflateEnd(&_z);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ended() const { return _ended; }

    // Feeds the inflated bytes to `out` in pieces of at most one buffer, so a body that inflates
    // to far more than it weighs reaches its cap one piece at a time. Bytes after the end of the
    // stream are ignored. Throws IoError with `what` when the stream is not a compressed one.
    template <typename Out>
    void feed(const QByteArray& in, const QString& what, Out&& out) {
        if (!_ready) {
            throw IoError(what);
        }
        _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        _z.avail_in = static_cast<uInt>(in.size());
        while (_z.avail_in > 0 && !_ended) {
            _piece.resize(pieceBytes);
            _z.next_out = reinterpret_cast<Bytef*>(_piece.data());
            _z.avail_out = static_cast<uInt>(_piece.size());
            const int result = inflate(&_z, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                throw IoError(what);
            }
            _piece.resize(_piece.size() - _z.avail_out);
            _ended = result == Z_STREAM_END;
            out(_piece);
            if (result == Z_BUF_ERROR) {
                break;
            }
        }
    }

private:
    static constexpr qsizetype pieceBytes = 64 * 1024;
    z_stream _z{};
    bool _ready = false;
    bool _ended = false;
    QByteArray _piece;
};

// Everything the signal handlers touch lives here, owned by the coroutine frame.
struct Exchange {
    Clock* clock = nullptr;
    HttpRequest* request = nullptr;
    QNetworkReply* reply = nullptr;
    Latch* finished = nullptr;
    std::unique_ptr<Timer> connectTimer;
    std::unique_ptr<Timer> headTimer;
    std::unique_ptr<Timer> stallTimer;
    std::unique_ptr<Timer> totalTimer;
    std::unique_ptr<Timer> bodyTimer;
    Limit hit = Limit::None;
    bool headSeen = false;
    bool headArmed = false;
    bool weAskedForCoding = false;
    qint64 received = 0; // body bytes as they came over the wire, before any decoding
    std::optional<Inflater> inflater;
    bool decodingDecided = false;
    HttpResponse response;
    std::exception_ptr sinkError;

    // Ends the exchange without failing the reply: Qt may already have queued the reply's own
    // end (a short body arrives whole before its head is handled), and an abort on top of that
    // fails it twice, which Qt reports on standard error. Deleting the reply, as the end of
    // httpFetch does, stops the transfer all the same.
    void stop() {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        finished->open();
    }

    void abortFor(Limit limit) {
        if (hit == Limit::None && !sinkError) {
            hit = limit;
        }
        stop();
    }

    void armStall() {
        if (request->stallTimeout.count() <= 0) {
            return;
        }
        if (stallTimer) {
            stallTimer->restart();
        } else {
            stallTimer = clock->singleShot(request->stallTimeout, [this] { abortFor(Limit::Stall); });
        }
    }

    void fillHead() {
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.headers = reply->rawHeaderPairs();
        response.url = reply->url();
    }

    void onMetaData() {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || headSeen) {
            return;
        }
        if (isFollowedRedirect(status.toInt()) && !reply->rawHeader("Location").isEmpty()) {
            return; // Qt follows it; the head we wait for is the one at the end of the chain
        }
        headSeen = true;
        headTimer.reset();
        if (request->bodyTimeout.count() > 0) {
            bodyTimer = clock->singleShot(request->bodyTimeout, [this] { abortFor(Limit::Body); });
        }
        fillHead();
        if (request->onHead) {
            try {
                request->onHead(response);
            } catch (...) {
                sinkError = std::current_exception();
                stop();
            }
        }
    }

    // A body is inflated only when we asked for that coding: a caller that sets Accept-Encoding
    // itself takes the body as sent.
    void decideDecoding() {
        if (decodingDecided) {
            return;
        }
        decodingDecided = true;
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (weAskedForCoding && (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")) {
            inflater.emplace();
        }
    }

    // A piece of the body as it came over the wire.
    void takeWire(const QByteArray& chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        received += chunk.size();
        decideDecoding();
        if (!inflater) {
            take(chunk);
            return;
        }
        inflater->feed(chunk,
                       QStringLiteral("The body from %1 cannot be decoded")
                           .arg(request->url.toString(QUrl::RemoveUserInfo)),
                       [this](const QByteArray& piece) { take(piece); });
    }

    // Hands a piece of the decoded body to the sink or keeps it within the cap.
    void take(const QByteArray& chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        if (request->onBody) {
            request->onBody(chunk);
            return;
        }
        if (response.body.size() + chunk.size() > request->maxBodyBytes) {
            throw IoError(QStringLiteral("Response from %1 is larger than %2 bytes")
                              .arg(request->url.toString(QUrl::RemoveUserInfo))
                              .arg(request->maxBodyBytes));
        }
        growWithin(response.body, chunk.size(), request->maxBodyBytes);
        response.body += chunk;
    }

    void onData() {
        armStall();
        if (!headSeen || sinkError) {
            return;
        }
        try {
            takeWire(reply->readAll());
        } catch (...) {
            sinkError = std::current_exception();
            stop();
        }
    }
};

QString describe(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo);
}

} // namespace

QCoro::Task<HttpResponse> httpFetch(Clock& clock, HttpRequest request) {
    static const bool proxiesFromEnvironment = [] {
        // Honour http_proxy, https_proxy and no_proxy like other programs of the desktop.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)proxiesFromEnvironment;

    std::optional<QNetworkAccessManager> ownClient;
    QNetworkAccessManager& client = request.session ? request.session->pool().client : ownClient.emplace();
    QNetworkRequest qrequest(request.url);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::NoLessSafeRedirectPolicy);
    qrequest.setMaximumRedirectsAllowed(request.maxRedirects);
    // Our peers speak HTTP/1.1; Qt would otherwise offer HTTP/2 over TLS.
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    bool codingGiven = false;
    for (const auto& [name, value] : request.headers) {
        qrequest.setRawHeader(name, value);
        codingGiven = codingGiven || name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    // Named by us, so Qt leaves the body as sent and we inflate it (see Inflater).
    if (!codingGiven) {
        qrequest.setRawHeader("Accept-Encoding", "gzip, deflate");
    }

    Latch finished;
    Exchange ex;
    ex.finished = &finished;
    ex.clock = &clock;
    ex.request = &request;
    ex.weAskedForCoding = !codingGiven;
    std::unique_ptr<QNetworkReply> reply(client.sendCustomRequest(
        qrequest, request.method, request.body.isEmpty() ? QByteArray() : request.body));
    ex.reply = reply.get();
    ex.reply->setReadBufferSize(readBufferBytes);
    if (request.totalTimeout.count() > 0) {
        ex.totalTimer = clock.singleShot(request.totalTimeout, [&ex] { ex.abortFor(Limit::Total); });
    }

    const auto armHead = [&ex, &clock, &request] {
        if (request.headTimeout.count() > 0 && !ex.headArmed && !ex.headSeen) {
            ex.headArmed = true;
            ex.headTimer = clock.singleShot(request.headTimeout, [&ex] { ex.abortFor(Limit::Head); });
        }
    };
    if (request.connectTimeout.count() > 0) {
        // The two limits follow each other: opening, then the wait for the head.
        ex.connectTimer = clock.singleShot(request.connectTimeout, [&ex] { ex.abortFor(Limit::Connect); });
        QObject::connect(ex.reply, &QNetworkReply::requestSent, [&ex, armHead] {
            ex.connectTimer.reset();
            armHead();
        });
    } else {
        armHead();
    }
    ex.armStall();
    QObject::connect(ex.reply, &QNetworkReply::uploadProgress, [&ex] { ex.armStall(); });
    QObject::connect(ex.reply, &QNetworkReply::metaDataChanged, [&ex] { ex.onMetaData(); });
    QObject::connect(ex.reply, &QNetworkReply::readyRead, [&ex] { ex.onData(); });
    // A limit or a failing sink opens the latch inside one of the reply's own signals; the latch
    // resumes us only after that signal has returned, so the end of this function may delete the
    // reply and its client.
    QObject::connect(ex.reply, &QNetworkReply::finished, [&finished] { finished.open(); });
    if (ex.reply->isFinished()) {
        finished.open();
    }
    co_await finished.wait();

    ex.connectTimer.reset();
    ex.headTimer.reset();
    ex.stallTimer.reset();
    ex.totalTimer.reset();
    ex.bodyTimer.reset();
    QObject::disconnect(ex.reply, nullptr, nullptr, nullptr);

    if (ex.sinkError) {
        std::rethrow_exception(ex.sinkError);
    }
    switch (ex.hit) {
    case Limit::Connect:
        throw TimeoutError(request.connectTimeout,
                           QStringLiteral("No connection to %1").arg(describe(request.url)));
    case Limit::Head:
        throw TimeoutError(request.headTimeout,
                           QStringLiteral("No response from %1").arg(describe(request.url)));
    case Limit::Stall:
        throw TimeoutError(request.stallTimeout,
                           QStringLiteral("Transfer from %1 stalled").arg(describe(request.url)));
    case Limit::Total:
        throw TimeoutError(request.totalTimeout,
                           QStringLiteral("No complete response from %1").arg(describe(request.url)));
    case Limit::Body:
        throw TimeoutError(request.bodyTimeout,
                           QStringLiteral("Transfer from %1 not complete").arg(describe(request.url)));
    case Limit::None:
        break;
    }

    const auto error = ex.reply->error();
    const int status = ex.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Error codes from 201 up describe an HTTP error status itself (404, 500, ...): those
    // responses are complete and go back to the caller. Anything else is a transport failure,
    // also beside a good status.
    const bool fromStatus = status >= 400 && error >= QNetworkReply::ContentAccessDenied;
    if (error != QNetworkReply::NoError && !fromStatus) {
        throw NetworkError(ex.reply->errorString(), isUnreachable(error));
    }
    if (!ex.headSeen) {
        ex.headSeen = true;
        ex.fillHead();
        if (request.onHead) {
            request.onHead(ex.response);
        }
    }
    ex.takeWire(ex.reply->readAll());
    // A peer that closes the connection early can leave a reply that Qt reports as complete;
    // a cut picture must never pass for a whole one. The declared length counts the bytes on
    // the wire, which is what we count too.
    const QByteArray length = ex.reply->rawHeader("Content-Length");
    bool declared = false;
    const qint64 expected = length.trimmed().toLongLong(&declared);
    const bool hasBody = request.method != "HEAD" && status != 204 && status != 304;
    if (declared && hasBody && ex.received < expected) {
        throw NetworkError(QStringLiteral("Transfer from %1 ended after %2 of %3 bytes")
                               .arg(describe(request.url))
                               .arg(ex.received)
                               .arg(expected),
                           false);
    }
    if (ex.inflater && !ex.inflater->ended()) {
        throw NetworkError(QStringLiteral("Transfer from %1 ended before its compressed body did")
                               .arg(describe(request.url)),
                           false);
    }
    co_return std::move(ex.response);
}

} // namespace vl
