#include "support/Http.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

#include <zlib.h>

#include "support/Errors.h"
#include "support/HttpWire.h"
#include "support/Latch.h"

namespace vl {

namespace {

class Exchange;

// Sockets end with the exchange that used them, or in a session's pool; never inside one of
// their own signals (the Latch resumes us from the loop).
using Socket = std::unique_ptr<QTcpSocket>;

// How many connections a session keeps open to one peer at a time, in use and idle; more
// exchanges wait their turn, as browsers do for one server.
constexpr int connectionsPerPeer = 6;
// An idle connection older than this is closed rather than used: servers close theirs after a
// while, and a request on a connection the server is closing is lost.
constexpr qint64 idleMs = 50'000;

} // namespace

struct HttpSession::Pool {
    struct Idle {
        QString peer;
        Socket socket;
        QElapsedTimer since;
    };
    std::vector<Idle> idle;
    QHash<QString, int> busy;
    std::deque<std::pair<QString, Exchange*>> waiting;

    // A slot for a connection to `peer`, now (true) or once one is released (false: the
    // exchange's connectNow() is called then).
    bool acquire(const QString& peer, Exchange* exchange);
    void release(const QString& peer);
    void forget(Exchange* exchange);
    Socket takeIdle(const QString& peer);
    void keep(const QString& peer, Socket socket);
};

HttpSession::HttpSession()
    : _pool(std::make_unique<Pool>()) {}

HttpSession::~HttpSession() = default;

namespace {

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class Limit { None, Connect, Head, Stall, Total, Body };

// What the socket may hold that we have not read. We read on every readyRead, so this only
// keeps a peer that sends faster than we take from growing the process.
constexpr qint64 readBufferBytes = 256 * 1024;
// A redirect's own body is read and dropped so its connection can serve the next request; past
// this, the connection is closed instead.
constexpr qint64 maxDrainBytes = 64 * 1024;

QString describe(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo);
}

bool isUnreachable(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::UnknownSocketError:
        return true;
    default:
        return false;
    }
}

// Where a request goes: the server itself, or a proxy in between.
struct Route {
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    bool viaForwardProxy = false; // plain HTTP to an HTTP proxy: the request names the whole URL
    QString key;                  // connections with equal keys can carry each other's requests
};

Route routeFor(const QUrl& url) {
    Route route;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy& p : proxies) {
        if (p.type() == QNetworkProxy::NoProxy) {
            break;
        }
        if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::HttpCachingProxy ||
            p.type() == QNetworkProxy::Socks5Proxy) {
            route.proxy = p;
            if (p.type() == QNetworkProxy::HttpCachingProxy) {
                route.proxy.setType(QNetworkProxy::HttpProxy);
            }
            break;
        }
    }
    const bool tls = url.scheme() == QLatin1String("https");
    const int port = url.port(tls ? 443 : 80);
    route.viaForwardProxy = !tls && route.proxy.type() == QNetworkProxy::HttpProxy;
    const QString proxyKey = route.proxy.type() == QNetworkProxy::NoProxy ? QString()
                                                                          : QStringLiteral("%1@%2:%3")
                                                                                .arg(int(route.proxy.type()))
                                                                                .arg(route.proxy.hostName())
                                                                                .arg(route.proxy.port());
    route.key =
        route.viaForwardProxy
            ? QStringLiteral("forward|") + proxyKey
            : QStringLiteral("%1://%2:%3|%4").arg(url.scheme(), url.host().toLower()).arg(port).arg(proxyKey);
    return route;
}

// "host" or "host:port" as the Host header wants it.
QByteArray hostField(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const bool tls = url.scheme() == QLatin1String("https");
    const int port = url.port();
    if (port != -1 && port != (tls ? 443 : 80)) {
        host += ':' + QByteArray::number(port);
    }
    return host;
}

QByteArray targetOf(const QUrl& url, bool absolute) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    if (absolute) {
        target = url.scheme().toLatin1() + "://" + hostField(url) + target;
    }
    return target;
}

bool isOurs(const QByteArray& name) {
    for (const char* own :
         {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Proxy-Authorization"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A compressed body, inflated as it arrives, so it counts against its cap piece by piece and a
// stream cut before its end is found.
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

enum class Framing { None, Length, Chunked, UntilClose };

// One exchange from the first connection to the end of the final response, redirects
// included. Every socket signal lands here; the waiting coroutine resumes from the loop once
// `finished` opens.
class Exchange {
public:
    Exchange(Clock& clock, HttpRequest& request, Latch& finished)
        : _clock(clock)
        , _request(request)
        , _finished(finished)
        , _url(request.url)
        , _method(request.method)
        , _body(request.body) {
        for (const auto& [name, value] : request.headers) {
            _weAskForCoding = _weAskForCoding && name.compare("Accept-Encoding", Qt::CaseInsensitive) != 0;
        }
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ~Exchange() { end(); }

    void start() {
        if (_request.totalTimeout.count() > 0) {
            _totalTimer = _clock.singleShot(_request.totalTimeout, [this] { abortFor(Limit::Total); });
        }
        if (_request.connectTimeout.count() > 0) {
            _connectTimer = _clock.singleShot(_request.connectTimeout, [this] { abortFor(Limit::Connect); });
        } else {
            armHead();
        }
        armStall();
        open();
    }

    // Called by the session's pool when a connection slot comes free for us.
    void connectNow() {
        _queued = false;
        _slotHeld = true;
        _socket = _request.session ? _request.session->pool().takeIdle(_route.key) : nullptr;
        _reused = bool(_socket);
        if (_reused) {
            watch();
            send();
            return;
        }
        dial();
    }

    // Timers off; the connection goes back to the session when it can carry another request,
    // else it closes; the slot is released. Runs after the wait, outside every signal.
    void end() {
        _connectTimer.reset();
        _headTimer.reset();
        _stallTimer.reset();
        _totalTimer.reset();
        _bodyTimer.reset();
        releaseConnection(_done && !_failure && !_sinkError && _hit == Limit::None);
    }

    HttpResponse result() {
        if (_sinkError) {
            std::rethrow_exception(_sinkError);
        }
        switch (_hit) {
        case Limit::Connect:
            throw TimeoutError(_request.connectTimeout,
                               QStringLiteral("No connection to %1").arg(describe(_request.url)));
        case Limit::Head:
            throw TimeoutError(_request.headTimeout,
                               QStringLiteral("No response from %1").arg(describe(_request.url)));
        case Limit::Stall:
            throw TimeoutError(_request.stallTimeout,
                               QStringLiteral("Transfer from %1 stalled").arg(describe(_request.url)));
        case Limit::Total:
            throw TimeoutError(_request.totalTimeout,
                               QStringLiteral("No complete response from %1").arg(describe(_request.url)));
        case Limit::Body:
            throw TimeoutError(_request.bodyTimeout,
                               QStringLiteral("Transfer from %1 not complete").arg(describe(_request.url)));
        case Limit::None:
            break;
        }
        if (_failure) {
            std::rethrow_exception(_failure);
        }
        return std::move(_response);
    }

private:
    // Finds the route to the current URL and waits for a connection slot on it.
    void open() {
        const QString scheme = _url.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            fail(IoError(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme)));
            return;
        }
        if (_url.host().isEmpty()) {
            fail(IoError(QStringLiteral("%1 names no host").arg(describe(_url))));
            return;
        }
        _route = routeFor(_url);
        if (!_request.session || _request.session->pool().acquire(_route.key, this)) {
            connectNow();
        } else {
            _queued = true;
        }
    }

    void dial() {
        const bool tls = _url.scheme() == QLatin1String("https");
        if (tls && !QSslSocket::supportsSsl()) {
            fail(IoError(QStringLiteral("TLS is not available for %1").arg(describe(_url))));
            return;
        }
        if (tls) {
            _socket = std::make_unique<QSslSocket>();
        } else {
            _socket = std::make_unique<QTcpSocket>();
        }
        _socket->setReadBufferSize(readBufferBytes);
        watch();
        QObject::connect(_socket.get(), &QAbstractSocket::connected, &_context, [this, tls] {
            armStall();
            if (!tls) {
                send();
            }
        });
        if (tls) {
            auto* ssl = static_cast<QSslSocket*>(_socket.get());
            QObject::connect(ssl, &QSslSocket::encrypted, &_context, [this] {
                armStall();
                send();
            });
        }
        if (_route.viaForwardProxy) {
            // The proxy takes the whole URL in the request line on a plain connection to it.
            _socket->setProxy(QNetworkProxy::NoProxy);
            _socket->connectToHost(_route.proxy.hostName(), _route.proxy.port());
            return;
        }
        _socket->setProxy(_route.proxy);
        const quint16 port = quint16(_url.port(tls ? 443 : 80));
        if (tls) {
            static_cast<QSslSocket*>(_socket.get())->connectToHostEncrypted(_url.host(), port);
        } else {
            _socket->connectToHost(_url.host(), port);
        }
    }

    void watch() {
        QObject::connect(_socket.get(), &QIODevice::readyRead, &_context, [this] { onReadable(); });
        QObject::connect(_socket.get(), &QIODevice::bytesWritten, &_context, [this] {
            armStall();
            if (_state == State::Sending && _socket->bytesToWrite() == 0) {
                requestSent();
            }
        });
        QObject::connect(_socket.get(), &QAbstractSocket::errorOccurred, &_context,
                         [this](QAbstractSocket::SocketError error) { onSocketError(error); });
        QObject::connect(_socket.get(), &QAbstractSocket::disconnected, &_context, [this] { onClosed(); });
    }

    void send() {
        for (const auto& [name, value] : _request.headers) {
            // A line break would end the header early and let the rest pass for headers, or
            // for a request, of its own.
            if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
                fail(IoError(QStringLiteral("The request header %1 holds a line break")
                                 .arg(QString::fromLatin1(name))));
                return;
            }
        }
        QByteArray head = _method + ' ' + targetOf(_url, _route.viaForwardProxy) + " HTTP/1.1\r\n";
        head += "Host: " + hostField(_url) + "\r\n";
        bool agentGiven = false;
        for (const auto& [name, value] : _request.headers) {
            if (isOurs(name)) {
                continue;
            }
            agentGiven = agentGiven || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
            head += name + ": " + value + "\r\n";
        }
        if (!agentGiven) {
            head += "User-Agent: Mozilla/5.0\r\n";
        }
        if (_weAskForCoding) {
            head += "Accept-Encoding: gzip, deflate\r\n";
        }
        if (!_body.isEmpty() || _method == "POST" || _method == "PUT" || _method == "PATCH") {
            head += "Content-Length: " + QByteArray::number(_body.size()) + "\r\n";
        }
        if (!_request.session) {
            head += "Connection: close\r\n";
        }
        if (_route.viaForwardProxy && !_route.proxy.user().isEmpty()) {
            head += "Proxy-Authorization: Basic " +
                    (_route.proxy.user() + u':' + _route.proxy.password()).toUtf8().toBase64() + "\r\n";
        }
        head += "\r\n";
        _state = State::Sending;
        _socket->write(head + _body);
    }

    void requestSent() {
        _state = State::Head;
        if (_connectTimer) {
            _connectTimer.reset();
            armHead();
        }
    }

    void armHead() {
        if (_request.headTimeout.count() > 0 && !_headArmed && !_headSeen) {
            _headArmed = true;
            _headTimer = _clock.singleShot(_request.headTimeout, [this] { abortFor(Limit::Head); });
        }
    }

    void armStall() {
        if (_request.stallTimeout.count() <= 0) {
            return;
        }
        if (_stallTimer) {
            _stallTimer->restart();
        } else {
            _stallTimer = _clock.singleShot(_request.stallTimeout, [this] { abortFor(Limit::Stall); });
        }
    }

    void abortFor(Limit limit) {
        if (_hit == Limit::None && !_sinkError && !_failure) {
            _hit = limit;
        }
        stop();
    }

    void stop() {
        _stopped = true;
        _keepAlive = false;
        if (_socket) {
            QObject::disconnect(_socket.get(), nullptr, &_context, nullptr);
        }
        _finished.open();
    }

    template <typename E>
    void fail(E error) {
        if (!_failure && !_sinkError && _hit == Limit::None) {
            _failure = std::make_exception_ptr(std::move(error));
        }
        stop();
    }

    // A body cut short is a dropped connection, which another try may mend; a broken coding is
    // the peer's own fault.
    NetworkError brokenBody(const QString& why, bool cut) const {
        return NetworkError(QStringLiteral("Transfer from %1 %2").arg(describe(_url), why), cut);
    }

    void onReadable() {
        armStall();
        while (!_stopped && _state != State::Ended && _socket && _socket->bytesAvailable() > 0) {
            const QByteArray data = _socket->read(readBufferBytes);
            if (data.isEmpty()) {
                break;
            }
            _seenBytes = true;
            try {
                consume(data);
            } catch (...) {
                // A failing sink or cap ends the exchange with its own error.
                _sinkError = std::current_exception();
                stop();
            }
        }
        if (!_stopped && _state == State::Ended) {
            concluded();
        }
    }

    void consume(QByteArrayView data) {
        while (!data.isEmpty() && !_stopped && _state != State::Ended) {
            if (_state == State::Sending) {
                // An answer before the whole request left (a refusal, say) is still an answer.
                requestSent();
            }
            if (_state == State::Head) {
                data = takeHead(data);
            } else {
                data = takeBody(data);
            }
        }
        if (!data.isEmpty()) {
            // Bytes past the end of the response: the connection is out of step with us.
            _keepAlive = false;
        }
    }

    // Collects the head; gives back what follows it.
    QByteArrayView takeHead(QByteArrayView data) {
        const qsizetype before = _headBuffer.size();
        _headBuffer.append(data.first(std::min<qsizetype>(data.size(), wire::maxHeadBytes - before + 1)));
        const qsizetype length = wire::headLength(_headBuffer);
        if (length < 0) {
            if (_headBuffer.size() > wire::maxHeadBytes) {
                fail(NetworkError(
                    QStringLiteral("The response head from %1 is too large").arg(describe(_url)), false));
            }
            return {};
        }
        const std::optional<wire::Head> head = wire::parseHead(QByteArrayView(_headBuffer).first(length));
        const QByteArrayView rest = data.sliced(length - before);
        _headBuffer.clear();
        if (!head) {
            fail(NetworkError(QStringLiteral("The response from %1 is not HTTP").arg(describe(_url)), false));
            return {};
        }
        onHead(*head);
        return rest;
    }

    void onHead(const wire::Head& head) {
        if (head.status / 100 == 1) {
            if (head.status == 101) {
                fail(NetworkError(QStringLiteral("%1 switched protocols").arg(describe(_url)), false));
            }
            return; // an interim answer; the real one follows
        }
        _keepAlive = head.minor >= 1 && !head.lists("Connection", "close");
        const std::optional<qint64> length = wire::contentLength(head);
        const bool noBody = _method == "HEAD" || head.status == 204 || head.status == 304;
        const QByteArray coding = head.joined("Transfer-Encoding").trimmed();
        if (noBody) {
            _framing = Framing::None;
        } else if (!coding.isEmpty()) {
            // The last coding says where the body ends; anything but chunked runs to the close.
            const QList<QByteArray> codings = coding.split(',');
            _framing = codings.back().trimmed().compare("chunked", Qt::CaseInsensitive) == 0
                           ? Framing::Chunked
                           : Framing::UntilClose;
            _keepAlive = _keepAlive && _framing == Framing::Chunked && length && *length < 0;
        } else if (!length) {
            fail(NetworkError(
                QStringLiteral("The response from %1 gives an invalid Content-Length").arg(describe(_url)),
                false));
            return;
        } else if (*length >= 0) {
            _framing = Framing::Length;
            _left = *length;
        } else {
            _framing = Framing::UntilClose;
        }
        _declared = _framing == Framing::Length ? _left : -1;
        _chunked = wire::ChunkedDecoder();
        _received = 0;
        _state = State::Body;

        const QByteArray location = head.header("Location");
        if (isFollowedRedirect(head.status) && !location.isEmpty()) {
            _redirect = _url.resolved(QUrl::fromEncoded(location));
            _redirectStatus = head.status;
            if (_framing == Framing::UntilClose || (_framing == Framing::Length && _left > maxDrainBytes)) {
                // Not worth reading to its end: the next request gets a connection of its own.
                _keepAlive = false;
                _state = State::Ended;
                return;
            }
        } else {
            _redirect.reset();
            final(head);
        }
        if (_framing == Framing::None || (_framing == Framing::Length && _left == 0)) {
            _state = State::Ended;
        }
    }

    void final(const wire::Head& head) {
        _headSeen = true;
        _headTimer.reset();
        if (_request.bodyTimeout.count() > 0) {
            _bodyTimer = _clock.singleShot(_request.bodyTimeout, [this] { abortFor(Limit::Body); });
        }
        _response.status = head.status;
        _response.headers = head.headers;
        _response.url = _url;
        const QByteArray encoding = head.header("Content-Encoding").trimmed().toLower();
        if (_weAskForCoding && (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")) {
            _inflater.emplace();
        }
        if (_request.onHead) {
            _request.onHead(_response);
        }
    }

    // Passes body bytes through the framing; gives back what lies past the body's end.
    QByteArrayView takeBody(QByteArrayView data) {
        switch (_framing) {
        case Framing::Length: {
            const qsizetype n = qsizetype(std::min<qint64>(_left, data.size()));
            _left -= n;
            piece(data.first(n));
            if (_left == 0) {
                _state = State::Ended;
            }
            return data.sliced(n);
        }
        case Framing::Chunked: {
            const qsizetype used = _chunked.feed(data, [this](QByteArrayView p) { piece(p); });
            if (!_chunked.failure().isEmpty()) {
                fail(brokenBody(QStringLiteral("is broken: ") + _chunked.failure(), false));
                return {};
            }
            if (_redirect && _drained > maxDrainBytes) {
                _keepAlive = false;
                _state = State::Ended;
                return {};
            }
            if (_chunked.done()) {
                _state = State::Ended;
            }
            return data.sliced(used);
        }
        case Framing::UntilClose:
            piece(data);
            return {};
        case Framing::None:
            break;
        }
        return data;
    }

    void piece(QByteArrayView wire) {
        if (wire.isEmpty()) {
            return;
        }
        _received += wire.size();
        if (_redirect) {
            _drained += wire.size();
            return;
        }
        const QByteArray bytes = wire.toByteArray();
        if (!_inflater) {
            take(bytes);
            return;
        }
        _inflater->feed(bytes,
                        QStringLiteral("The body from %1 cannot be decoded").arg(describe(_request.url)),
                        [this](const QByteArray& p) { take(p); });
    }

    // Hands a piece of the decoded body to the sink or keeps it within the cap.
    void take(const QByteArray& chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        if (_request.onBody) {
            _request.onBody(chunk);
            return;
        }
        if (_response.body.size() + chunk.size() > _request.maxBodyBytes) {
            throw IoError(QStringLiteral("Response from %1 is larger than %2 bytes")
                              .arg(describe(_request.url))
                              .arg(_request.maxBodyBytes));
        }
        growWithin(_response.body, chunk.size(), _request.maxBodyBytes);
        _response.body += chunk;
    }

    // The response has ended (or, for a redirect, is not worth reading on): follow the redirect
    // or finish. Runs once the bytes in hand are dealt with, never in the middle of them.
    void concluded() {
        if (_redirect) {
            follow();
            return;
        }
        if (_inflater && !_inflater->ended()) {
            fail(brokenBody(QStringLiteral("ended before its compressed body did"), true));
            return;
        }
        // A whole response: unlike stop(), the connection may serve another exchange.
        _done = true;
        _stopped = true;
        QObject::disconnect(_socket.get(), nullptr, &_context, nullptr);
        _finished.open();
    }

    void follow() {
        const QUrl target = *_redirect;
        _redirect.reset();
        if (++_redirects > _request.maxRedirects) {
            fail(IoError(QStringLiteral("Too many redirects")));
            return;
        }
        if (target.scheme() == QLatin1String("http") && _url.scheme() == QLatin1String("https")) {
            fail(IoError(
                QStringLiteral("Insecure redirect from %1 to %2").arg(describe(_url), describe(target))));
            return;
        }
        if (_redirectStatus == 303 ||
            ((_redirectStatus == 301 || _redirectStatus == 302) && _method == "POST")) {
            if (_method != "HEAD") {
                _method = "GET";
            }
            _body.clear();
        }
        releaseConnection(true);
        _url = target;
        _state = State::Sending;
        _drained = 0;
        open();
    }

    void onSocketError(QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        if (_stopped) {
            return;
        }
        QString text = _socket->errorString();
        if (error == QAbstractSocket::HostNotFoundError) {
            text = QStringLiteral("Host %1 not found").arg(_url.host());
        } else if (error == QAbstractSocket::SslHandshakeFailedError) {
            text = QStringLiteral("SSL handshake failed: ") + text;
        }
        fail(NetworkError(text, isUnreachable(error)));
    }

    void onClosed() {
        if (_stopped) {
            return;
        }
        // What arrived before the close comes first.
        onReadable();
        if (_stopped) {
            return;
        }
        if (_state == State::Body && _framing == Framing::UntilClose) {
            _keepAlive = false;
            _state = State::Ended;
        }
        if (_state == State::Ended) {
            concluded();
            return;
        }
        if (_reused && !_seenBytes && (_state == State::Sending || _state == State::Head)) {
            // The server closed the idle connection as we used it; a fresh one gets the request.
            QObject::disconnect(_socket.get(), nullptr, &_context, nullptr);
            retired.push_back(std::move(_socket));
            _reused = false;
            dial();
            return;
        }
        if (_state == State::Body && _framing == Framing::Length) {
            fail(
                brokenBody(QStringLiteral("ended after %1 of %2 bytes").arg(_received).arg(_declared), true));
            return;
        }
        if (_state == State::Body && _framing == Framing::Chunked) {
            fail(brokenBody(QStringLiteral("ended inside its chunked body"), true));
            return;
        }
        fail(NetworkError(QStringLiteral("Connection closed"), true));
    }

    // Gives the connection back to the session when it can carry another request, else closes
    // it, and frees the slot.
    void releaseConnection(bool whole) {
        if (_queued) {
            _request.session->pool().forget(this);
            _queued = false;
        }
        if (_socket) {
            QObject::disconnect(_socket.get(), nullptr, &_context, nullptr);
            const bool reusable = whole && _keepAlive && _request.session &&
                                  _socket->state() == QAbstractSocket::ConnectedState &&
                                  _socket->bytesAvailable() == 0;
            if (reusable) {
                _request.session->pool().keep(_route.key, std::move(_socket));
            } else {
                _socket->abort();
                retired.push_back(std::move(_socket));
            }
        }
        if (_slotHeld) {
            _slotHeld = false;
            if (_request.session) {
                _request.session->pool().release(_route.key);
            }
        }
    }

    enum class State { Sending, Head, Body, Ended };

    Clock& _clock;
    HttpRequest& _request;
    Latch& _finished;
    QObject _context; // the receiver of every socket signal, so none outlives us

    QUrl _url;
    QByteArray _method;
    QByteArray _body;
    bool _weAskForCoding = true;
    Route _route;
    Socket _socket;
    bool _reused = false;
    bool _queued = false;
    bool _slotHeld = false;
    bool _seenBytes = false;

    State _state = State::Sending;
    QByteArray _headBuffer;
    Framing _framing = Framing::None;
    qint64 _left = 0;
    qint64 _declared = -1;
    qint64 _received = 0;
    qint64 _drained = 0;
    wire::ChunkedDecoder _chunked;
    bool _keepAlive = false;
    std::optional<QUrl> _redirect;
    int _redirectStatus = 0;
    int _redirects = 0;
    std::optional<Inflater> _inflater;

    std::unique_ptr<Timer> _connectTimer;
    std::unique_ptr<Timer> _headTimer;
    std::unique_ptr<Timer> _stallTimer;
    std::unique_ptr<Timer> _totalTimer;
    std::unique_ptr<Timer> _bodyTimer;
    bool _headArmed = false;
    bool _headSeen = false;

    Limit _hit = Limit::None;
    bool _stopped = false;
    bool _done = false;
    std::exception_ptr _failure;
    std::exception_ptr _sinkError;
    HttpResponse _response;

public:
    // Sockets this exchange is finished with: they may still be inside the signal that ended
    // them, so they go only once the exchange itself does, after the wait.
    std::vector<Socket> retired;
};

} // namespace

bool HttpSession::Pool::acquire(const QString& peer, Exchange* exchange) {
    int& used = busy[peer];
    if (used < connectionsPerPeer) {
        ++used;
        return true;
    }
    waiting.emplace_back(peer, exchange);
    return false;
}

void HttpSession::Pool::release(const QString& peer) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->first == peer) {
            Exchange* next = it->second;
            waiting.erase(it);
            next->connectNow();
            return;
        }
    }
    if (--busy[peer] <= 0) {
        busy.remove(peer);
    }
}

void HttpSession::Pool::forget(Exchange* exchange) {
    std::erase_if(waiting, [exchange](const auto& w) { return w.second == exchange; });
}

Socket HttpSession::Pool::takeIdle(const QString& peer) {
    while (true) {
        auto it = std::find_if(idle.begin(), idle.end(), [&peer](const Idle& i) { return i.peer == peer; });
        if (it == idle.end()) {
            return nullptr;
        }
        Socket socket = std::move(it->socket);
        const bool usable = it->since.elapsed() < idleMs &&
                            socket->state() == QAbstractSocket::ConnectedState &&
                            socket->bytesAvailable() == 0;
        idle.erase(it);
        if (usable) {
            return socket;
        }
    }
}

void HttpSession::Pool::keep(const QString& peer, Socket socket) {
    const auto count =
        std::count_if(idle.begin(), idle.end(), [&peer](const Idle& i) { return i.peer == peer; });
    if (count >= connectionsPerPeer) {
        auto oldest =
            std::find_if(idle.begin(), idle.end(), [&peer](const Idle& i) { return i.peer == peer; });
        idle.erase(oldest);
    }
    Idle entry{peer, std::move(socket), {}};
    entry.since.start();
    idle.push_back(std::move(entry));
}

QCoro::Task<HttpResponse> httpFetch(Clock& clock, HttpRequest request) {
    static const bool proxiesFromEnvironment = [] {
        // Honour http_proxy, https_proxy and no_proxy like other programs of the desktop.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)proxiesFromEnvironment;

    Latch finished;
    Exchange exchange(clock, request, finished);
    exchange.start();
    co_await finished.wait();
    exchange.end();
    co_return exchange.result();
}

} // namespace vl
