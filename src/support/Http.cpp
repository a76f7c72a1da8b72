#include "support/Http.h"

#include <exception>
#include <memory>
#include <optional>

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "support/Errors.h"
#include "support/Latch.h"

namespace vl {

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

// Everything the signal handlers touch lives here, owned by the coroutine frame.
struct Exchange {
    Clock* clock = nullptr;
    HttpRequest* request = nullptr;
    QNetworkReply* reply = nullptr;
    std::unique_ptr<Timer> connectTimer;
    std::unique_ptr<Timer> headTimer;
    std::unique_ptr<Timer> stallTimer;
    std::unique_ptr<Timer> totalTimer;
    std::unique_ptr<Timer> bodyTimer;
    Limit hit = Limit::None;
    bool headSeen = false;
    bool headArmed = false;
    qint64 received = 0; // body bytes as Qt handed them over, after any decoding
    HttpResponse response;
    std::exception_ptr sinkError;

    void abortFor(Limit limit) {
        if (hit == Limit::None && !sinkError) {
            hit = limit;
        }
        reply->abort();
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
                reply->abort();
            }
        }
    }

    // Hands a piece of the body to the sink or keeps it within the cap.
    void take(const QByteArray& chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        received += chunk.size();
        if (request->onBody) {
            request->onBody(chunk);
            return;
        }
        if (response.body.size() + chunk.size() > request->maxBodyBytes) {
            throw IoError(QStringLiteral("Response from %1 is larger than %2 bytes")
                              .arg(request->url.toString(QUrl::RemoveUserInfo))
                              .arg(request->maxBodyBytes));
        }
        response.body += chunk;
    }

    void onData() {
        armStall();
        if (!headSeen || sinkError) {
            return;
        }
        try {
            take(reply->readAll());
        } catch (...) {
            sinkError = std::current_exception();
            reply->abort();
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
    QNetworkAccessManager& client = request.client ? *request.client : ownClient.emplace();
    QNetworkRequest qrequest(request.url);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::NoLessSafeRedirectPolicy);
    qrequest.setMaximumRedirectsAllowed(request.maxRedirects);
    // Our peers speak HTTP/1.1; Qt would otherwise offer HTTP/2 over TLS.
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers) {
        qrequest.setRawHeader(name, value);
    }

    Exchange ex;
    ex.clock = &clock;
    ex.request = &request;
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
    // A limit or a failing sink aborts the reply inside one of its own signals, and Qt then
    // finishes it there; the latch resumes us only after that signal has returned, so the end of
    // this function may delete the reply and its client.
    Latch finished;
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
    // also beside a good status: a body that cannot be decoded ("Decompression failed") is no
    // response at all.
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
    ex.take(ex.reply->readAll());
    // A peer that closes the connection early can leave a reply that Qt reports as complete;
    // a cut picture must never pass for a whole one. The declared length counts the bytes on
    // the wire, so it is compared only when nothing was decoded on the way.
    const QByteArray length = ex.reply->rawHeader("Content-Length");
    const QByteArray encoding = ex.reply->rawHeader("Content-Encoding").trimmed().toLower();
    bool declared = false;
    const qint64 expected = length.trimmed().toLongLong(&declared);
    const bool hasBody = request.method != "HEAD" && status != 204 && status != 304;
    if (declared && hasBody && (encoding.isEmpty() || encoding == "identity") && ex.received < expected) {
        throw NetworkError(QStringLiteral("Transfer from %1 ended after %2 of %3 bytes")
                               .arg(describe(request.url))
                               .arg(ex.received)
                               .arg(expected),
                           false);
    }
    co_return std::move(ex.response);
}

} // namespace vl
