#include "support/Http.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include "support/Errors.h"
#include "support/Inflater.h"
#include "support/Latch.h"

namespace vl {

namespace {

class Exchange;

// How many connections a session keeps open to one peer at a time, in use and idle; more
// exchanges wait their turn, as browsers do for one server.
constexpr long connectionsPerPeer = 6;
// An idle connection older than this is closed rather than used: servers close theirs after a
// while, and a request on a connection the server is closing is lost.
constexpr long idleSeconds = 50;
// What curl hands us at a time; the most a download holds beside its body.
constexpr long readBufferBytes = 128 * 1024;
// A response head past this is no head a server of ours sends.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// A redirect's own body is read and dropped so its connection can serve the next request; past
// this, the connection is closed instead.
constexpr qint64 maxDrainBytes = 64 * 1024;

void ensureCurl() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) {
        throw IoError(QStringLiteral("The HTTP library cannot start"));
    }
}

struct Link;

} // namespace

// One curl multi handle on the event loop of the thread that made it: its sockets are watched
// by socket notifiers and its one timer is a QTimer, so transfers move while the loop turns and
// nothing of ours runs on another thread. A session has one; an exchange without a session
// makes its own.
struct HttpSession::Pool {
    explicit Pool(bool reuse);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Runs `exchange->outside()` once no call into curl is on the stack: now, or after the
    // outermost one returns. curl allows no call back into it from its own callbacks.
    void whenOutside(Exchange* exchange);
    void forget(Exchange* exchange);
    void abandon(CURL* easy, Link* link, bool attached, std::unique_ptr<Pool> self);
    bool insideCurl() const { return _depth > 0; }

    // Throws IoError when curl does not take the handle.
    void add(CURL* easy);
    void remove(CURL* easy);

    const bool reuse;
    CURLM* multi = nullptr;

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* pool, void*);
    static int onTimer(CURLM*, long timeoutMs, void* pool);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int flags);
    void settle();
    void unwatch(curl_socket_t socket);
    void drop(QSocketNotifier* notifier);

    QObject _context; // receives the notifiers' and the timer's signals
    QTimer _timer;
    std::unordered_map<curl_socket_t, Watch> _sockets;
    // Notifiers that may be inside their own signal; deleted from the loop, or with the pool.
    std::vector<QSocketNotifier*> _retired;
    std::vector<Exchange*> _outside;
    struct Abandoned {
        CURL* easy;
        Link* link;
        bool attached;
    };
    std::vector<Abandoned> _abandoned;
    std::unique_ptr<Pool> _self; // an exchange's own pool, whose exchange has gone
    int _depth = 0;
    bool _closing = false;
};

HttpSession::HttpSession()
    : _pool(std::make_unique<Pool>(true)) {}

HttpSession::~HttpSession() = default;

namespace {

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class Limit { None, Connect, Head, Stall, Total, Body };

QString describe(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo);
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive)) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Whether curl finds a proxy for the scheme in the variables it reads itself; plain HTTP_PROXY
// is not among them (a CGI program gets it from a request's "Proxy" header).
bool proxySetInEnvironment(bool tls) {
    static const char* const forHttp[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    static const char* const forHttps[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    const auto set = [](const auto& names) {
        return std::any_of(std::begin(names), std::end(names),
                           [](const char* name) { return !qEnvironmentVariableIsEmpty(name); });
    };
    return tls ? set(forHttps) : set(forHttp);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           port(a) == port(b);
}

// RFC 9110's token: what a method or a header name may be made of.
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool isOurs(const QByteArray& name) {
    for (const char* own :
         {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Proxy-Authorization", "Expect"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool isCredential(const QByteArray& name) {
    return name.compare("Authorization", Qt::CaseInsensitive) == 0 ||
           name.compare("Cookie", Qt::CaseInsensitive) == 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (!grown) {
        throw std::bad_alloc();
    }
    (void)list.release();
    list.reset(grown);
}

// The userdata of an easy handle's callbacks, with every buffer curl reads or writes by pointer.
// It lives as long as the handle, so a callback that curl still makes after its exchange has
// gone finds nobody, stops the transfer, and touches nothing freed.
struct Link {
    Exchange* exchange = nullptr;
    char errorText[CURL_ERROR_SIZE]{};
    Slist headers;
    Slist connectTo;
    QByteArray body; // what CURLOPT_POSTFIELDS points into, once the exchange has gone
};

bool isTlsFailure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// One exchange from the first connection to the end of the final response, redirects
// included, on one easy handle. curl's callbacks land here; the waiting coroutine resumes from
// the loop once `finished` opens.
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
        try {
            check();
            if (_request.session) {
                _pool = &_request.session->pool();
            } else {
                _ownPool = std::make_unique<HttpSession::Pool>(false);
                _pool = _ownPool.get();
            }
            _link = std::make_unique<Link>();
            _link->exchange = this;
            _easy = curl_easy_init();
            if (!_easy) {
                throw std::bad_alloc();
            }
            prepare();
            hop();
        } catch (...) {
            failWithCurrent();
            return;
        }
        _pool->whenOutside(this);
    }

    // Timers off and the handle out of curl; its connection goes back to a session's pool when
    // curl finds it reusable. Runs after the wait, outside every callback.
    void end() {
        stopTimers();
        if (_pool) {
            _pool->forget(this);
        }
        if (!_easy) {
            return;
        }
        _link->exchange = nullptr;
        if (_pool->insideCurl()) {
            _link->body = _body;
            // Over while a call into curl is on the stack. QCoro never destroys a suspended
            // frame, so this is no task dropped mid-way: it is another exchange of this pool
            // whose onHead or onBody turns a nested event loop, in which our coroutine resumes
            // from its opened latch. The pool takes the handle out once curl has returned, and
            // goes itself then if it was ours.
            _pool->abandon(std::exchange(_easy, nullptr), _link.release(), std::exchange(_attached, false),
                           std::move(_ownPool));
            return;
        }
        detach();
        curl_easy_cleanup(std::exchange(_easy, nullptr));
        _link.reset();
    }

    HttpResponse result() {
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

    // From the pool, with no call into curl on the stack: puts the handle in, or takes it out
    // of a stopped exchange and lets the waiting coroutine go on.
    void outside() {
        if (_stopped) {
            detach();
            _finished.open();
            return;
        }
        if (!_attached && _easy) {
            try {
                _pool->add(_easy);
            } catch (...) {
                failWithCurrent();
                return;
            }
            _attached = true;
        }
    }

    // From the pool: curl is done with the handle, for better or worse.
    void done(CURLcode code) {
        if (_stopped) {
            return;
        }
        try {
            conclude(code);
        } catch (...) {
            failWithCurrent();
        }
    }

private:
    void conclude(CURLcode code) {
        detach();
        if (_redirect) {
            follow();
            return;
        }
        if (code != CURLE_OK && !(code == CURLE_SEND_ERROR && answeredWhole())) {
            failed(code);
            return;
        }
        if (!_final) {
            fail(NetworkError(QStringLiteral("Connection closed"), true));
            return;
        }
        if (_inflater && !_inflater->complete()) {
            fail(brokenBody(QStringLiteral("ended before its compressed body did"), true));
            return;
        }
        _stopped = true;
        stopTimers();
        _finished.open();
    }

    // A whole answer of known length came before the whole request had gone: a server that
    // answers early and closes makes the rest of the upload fail, and its answer still counts.
    bool answeredWhole() const {
        return _final && _declared >= 0 && _coded == _declared && (!_inflater || _inflater->complete());
    }

    void stopTimers() {
        _connectTimer.reset();
        _headTimer.reset();
        _stallTimer.reset();
        _totalTimer.reset();
        _bodyTimer.reset();
    }

    // Where a request or a redirect may go.
    static void checkTarget(const QUrl& url) {
        const QString scheme = url.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            throw IoError(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
        }
        if (url.host().isEmpty()) {
            throw IoError(QStringLiteral("%1 names no host").arg(describe(url)));
        }
    }

    // What no peer should see: a request that would not say what the caller meant.
    void check() const {
        checkTarget(_url);
        if (!isToken(_method)) {
            throw IoError(
                QStringLiteral("The request method %1 is not valid").arg(QString::fromLatin1(_method)));
        }
        for (const auto& [name, value] : _request.headers) {
            // A line break would end the header early and let the rest pass for headers, or
            // for a request, of its own.
            if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
                throw IoError(QStringLiteral("The request header %1 holds a line break")
                                  .arg(QString::fromLatin1(name)));
            }
            if (!isToken(name)) {
                throw IoError(
                    QStringLiteral("The request header name %1 is not valid").arg(QString::fromLatin1(name)));
            }
        }
    }

    template <typename T>
    void set(CURLoption option, T value) {
        if (curl_easy_setopt(_easy, option, value) != CURLE_OK) {
            throw IoError(QStringLiteral("The HTTP library refused option %1").arg(int(option)));
        }
    }

    // What stays the same on every hop.
    void prepare() {
        _link->errorText[0] = '\0';
        set(CURLOPT_PRIVATE, _link.get());
        set(CURLOPT_ERRORBUFFER, _link->errorText);
        set(CURLOPT_NOSIGNAL, 1L);
        // A removed handle whose name is still being looked up leaves the resolver thread to
        // finish alone instead of waiting for it on the event loop's thread.
        set(CURLOPT_QUICK_EXIT, 1L);
        set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are ours to follow: our count, our refusals, our method rules.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        // The coded bytes come to us: our inflater counts them against the cap.
        set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_BUFFERSIZE, readBufferBytes);
        set(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_HEADERFUNCTION, &Exchange::onHeaderLine);
        set(CURLOPT_HEADERDATA, _link.get());
        set(CURLOPT_WRITEFUNCTION, &Exchange::onWrite);
        set(CURLOPT_WRITEDATA, _link.get());
        set(CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
        set(CURLOPT_XFERINFODATA, _link.get());
        set(CURLOPT_SOCKOPTFUNCTION, &Exchange::onSocketMade);
        set(CURLOPT_SOCKOPTDATA, _link.get());
        set(CURLOPT_RESOLVER_START_FUNCTION, &Exchange::onResolving);
        set(CURLOPT_RESOLVER_START_DATA, _link.get());
        set(CURLOPT_PREREQFUNCTION, &Exchange::onPrereq);
        set(CURLOPT_PREREQDATA, _link.get());
        if (_pool->reuse) {
            set(CURLOPT_MAXAGE_CONN, idleSeconds);
        } else {
            set(CURLOPT_FORBID_REUSE, 1L);
        }
        if (!_request.trustedCertificates.isEmpty()) {
            set(CURLOPT_CAINFO, _request.trustedCertificates.toLocal8Bit().constData());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        for (const QString& entry : _request.connectTo) {
            append(_link->connectTo, entry.toUtf8());
        }
        if (_link->connectTo) {
            set(CURLOPT_CONNECT_TO, _link->connectTo.get());
        }
    }

    // What the current URL and method ask for.
    void hop() {
        _link->errorText[0] = '\0';
        // curl copies every string option but the body, so these need not outlive the call.
        set(CURLOPT_URL, _url.toEncoded().constData());
        set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
        set(CURLOPT_HTTPGET, 1L); // also ends a NOBODY of an earlier hop
        if (_method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else if (_method == "POST" || !_body.isEmpty()) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(_body.size()));
            set(CURLOPT_POSTFIELDS, _body.constData());
            if (_method != "POST") {
                set(CURLOPT_CUSTOMREQUEST, _method.constData());
            }
        } else if (_method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, _method.constData());
        }

        // The old list stays until the new one is in: curl may still point into it.
        Slist headers;
        const bool sameOriginAsAsked = sameOrigin(_url, _request.url);
        bool agentGiven = false;
        for (const auto& [name, value] : _request.headers) {
            if (isOurs(name) || (isCredential(name) && !sameOriginAsAsked)) {
                continue;
            }
            agentGiven = agentGiven || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
            // "Name;" is curl's way to send a header with no value; "Name:" would remove it.
            append(headers, value.isEmpty() ? name + ';' : name + ": " + value);
        }
        if (!agentGiven) {
            append(headers, "User-Agent: Mozilla/5.0");
        }
        if (_weAskForCoding) {
            append(headers, "Accept-Encoding: gzip, deflate");
        }
        if (!_pool->reuse) {
            append(headers, "Connection: close");
        }
        if (!_body.isEmpty() || _method == "POST") {
            // curl asks a server for a go-ahead before a large body and holds the body back
            // until it comes or a second has passed; our servers never give one, so every big
            // upload would lose that second. "Expect:" with no value keeps the header out.
            append(headers, "Expect:");
        }
        set(CURLOPT_HTTPHEADER, headers.get());
        _link->headers = std::move(headers);
        route();

        _headLine = 0;
        _headBytes = 0;
        _final = false;
        _redirect.reset();
        _drained = 0;
        _coded = 0;
        _chunked = false;
        _declared = -1;
        _uploaded = -1;
    }

    // The proxy of the environment as curl reads it, else the system's; none for loopback, which
    // no proxy can reach for us.
    void route() {
        // Cleared on every hop before any way is chosen: curl keeps them, and no proxy but the
        // one they came with may get them.
        set(CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
        set(CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
        if (isLoopback(_url.host())) {
            set(CURLOPT_PROXY, "");
            return;
        }
        if (proxySetInEnvironment(_url.scheme() == QLatin1String("https"))) {
            set(CURLOPT_PROXY, static_cast<const char*>(nullptr));
            return;
        }
        QByteArray proxy;
        QByteArray user;
        QByteArray password;
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
        for (const QNetworkProxy& p : proxies) {
            if (p.type() == QNetworkProxy::NoProxy) {
                break; // direct comes first
            }
            if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::HttpCachingProxy) {
                proxy = "http://";
            } else if (p.type() == QNetworkProxy::Socks5Proxy) {
                proxy = "socks5h://";
            } else {
                continue;
            }
            QString host = p.hostName();
            if (host.contains(u':')) {
                host = u'[' + host + u']';
            }
            proxy += host.toUtf8() + ':' + QByteArray::number(p.port());
            user = p.user().toUtf8();
            password = p.password().toUtf8();
            break;
        }
        set(CURLOPT_PROXY, proxy.constData());
        if (!user.isEmpty()) {
            set(CURLOPT_PROXYUSERNAME, user.constData());
            set(CURLOPT_PROXYPASSWORD, password.constData());
        }
    }

    void detach() {
        if (_attached) {
            _attached = false;
            _pool->remove(_easy);
        }
    }

    // --- limits on the request's clock

    // The exchange has begun for real: a name lookup, a socket or a kept connection. Before
    // this it may only have waited for one of its session's connections.
    void opened() {
        if (_opened) {
            return;
        }
        _opened = true;
        if (_request.connectTimeout.count() > 0) {
            _connectTimer = _clock.singleShot(_request.connectTimeout, [this] { abortFor(Limit::Connect); });
        } else {
            armHead();
        }
        moved();
    }

    void sent() {
        if (_connectTimer) {
            _connectTimer.reset();
            armHead();
        }
    }

    void armHead() {
        if (_request.headTimeout.count() > 0 && !_headTimer && !_final) {
            _headTimer = _clock.singleShot(_request.headTimeout, [this] { abortFor(Limit::Head); });
        }
    }

    // A byte moved, or the exchange began: the silence starts again.
    void moved() {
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
        if (_stopped) {
            return; // over already, for better or worse: a late limit changes nothing
        }
        if (_hit == Limit::None && !_failure) {
            _hit = limit;
        }
        stop();
    }

    // Silences the callbacks at once; the handle leaves curl once curl is off the stack.
    void stop() {
        if (_stopped) {
            return;
        }
        _stopped = true;
        stopTimers();
        if (_pool) {
            _pool->whenOutside(this);
        } else {
            _finished.open();
        }
    }

    // The first failure, ours, a limit's or a sink's, is the one the exchange reports: what
    // follows from it changes nothing.
    void record(std::exception_ptr error) {
        if (!_failure && _hit == Limit::None) {
            _failure = std::move(error);
        }
        stop();
    }

    template <typename E>
    void fail(E error) {
        record(std::make_exception_ptr(std::move(error)));
    }

    // Also for a throw in a callback, from us or from the caller's onHead or onBody.
    void failWithCurrent() { record(std::current_exception()); }

    // A body cut short is a dropped connection, which another try may mend; a broken coding is
    // the peer's own fault.
    NetworkError brokenBody(const QString& why, bool cut) const {
        return NetworkError(QStringLiteral("Transfer from %1 %2").arg(describe(_url), why), cut);
    }

    NetworkError notHttp() const {
        return NetworkError(QStringLiteral("The response from %1 is not HTTP").arg(describe(_url)), false);
    }

    NetworkError headTooLarge() const {
        return NetworkError(QStringLiteral("The response head from %1 is too large").arg(describe(_url)),
                            false);
    }

    // curl's failure in our words, where we had some, and with its own text otherwise.
    void failed(CURLcode code) {
        const QString text =
            QString::fromUtf8(_link->errorText[0] != '\0' ? _link->errorText : curl_easy_strerror(code))
                .trimmed();
        const QString plain = QStringLiteral("Transfer from %1 failed: %2").arg(describe(_url), text);
        long proxyAnswer = 0;
        curl_easy_getinfo(_easy, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer);
        if (proxyAnswer >= 300) {
            fail(NetworkError(plain, false)); // the proxy refused to open the way
            return;
        }
        if (isTlsFailure(code)) {
            fail(NetworkError(QStringLiteral("SSL handshake failed: ") + text, false));
            return;
        }
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            fail(NetworkError(QStringLiteral("Host %1 not found").arg(_url.host()), true));
            return;
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            curl_easy_getinfo(_easy, CURLINFO_OS_ERRNO, &osError);
            fail(NetworkError(
                osError != 0 ? QString::fromStdString(std::system_category().message(int(osError))) : plain,
                true));
            return;
        }
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_OPERATION_TIMEDOUT:
            fail(NetworkError(plain, true));
            return;
        case CURLE_GOT_NOTHING:
            fail(NetworkError(QStringLiteral("Connection closed"), true));
            return;
        case CURLE_PARTIAL_FILE:
            if (_chunked) {
                fail(brokenBody(QStringLiteral("ended inside its chunked body"), true));
            } else if (_declared >= 0) {
                fail(brokenBody(QStringLiteral("ended after %1 of %2 bytes").arg(_coded).arg(_declared),
                                true));
            } else {
                fail(NetworkError(plain, true));
            }
            return;
        case CURLE_RECV_ERROR:
            if (text.contains(QLatin1String("chunked-encoding"))) {
                fail(brokenBody(QStringLiteral("is broken: ") + text, false));
            } else {
                fail(NetworkError(plain, true));
            }
            return;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (text.startsWith(QLatin1String("Invalid Content-Length"))) {
                fail(NetworkError(QStringLiteral("The response from %1 gives an invalid Content-Length")
                                      .arg(describe(_url)),
                                  false));
            } else {
                fail(notHttp());
            }
            return;
        default:
            fail(NetworkError(plain, false));
            return;
        }
    }

    // --- the response, as curl hands it over

    void headerLine(QByteArrayView line) {
        moved();
        sent(); // an answer before the whole request left (a refusal, say) is still an answer
        if (_final || _redirect) {
            // Trailers of a chunked body: allowed, bounded, not part of the head.
            _headBytes += line.size();
            if (_headBytes > 2 * maxHeadBytes) {
                fail(headTooLarge());
            }
            return;
        }
        if (_headLine == 0) {
            _head = {};
            _headBytes = 0;
            const QList<QByteArray> parts = line.trimmed().toByteArray().split(' ');
            bool ok = false;
            _head.status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
            if (!ok || _head.status < 100 || _head.status > 999) {
                fail(notHttp());
                return;
            }
        }
        ++_headLine;
        _headBytes += line.size();
        if (_headBytes > maxHeadBytes) {
            fail(headTooLarge());
            return;
        }
        if (line == "\r\n" || line == "\n") {
            _headLine = 0;
            headEnded();
            return;
        }
        if (_headLine == 1) {
            return;
        }
        if (line.startsWith(' ') || line.startsWith('\t')) {
            if (!_head.headers.isEmpty()) {
                _head.headers.back().second += ' ' + line.trimmed().toByteArray();
            }
            return;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return;
        }
        _head.headers.emplaceBack(line.first(colon).trimmed().toByteArray(),
                                  line.sliced(colon + 1).trimmed().toByteArray());
    }

    void headEnded() {
        const int status = _head.status;
        if (status / 100 == 1) {
            if (status == 101) {
                fail(NetworkError(QStringLiteral("%1 switched protocols").arg(describe(_url)), false));
            }
            return; // an interim answer; the real one follows
        }
        const QByteArray location = _head.header("Location");
        if (isFollowedRedirect(status) && !location.isEmpty()) {
            _redirect = _url.resolved(QUrl::fromEncoded(location));
            _redirectStatus = status;
            return;
        }
        _final = true;
        _headTimer.reset();
        if (_request.bodyTimeout.count() > 0) {
            _bodyTimer = _clock.singleShot(_request.bodyTimeout, [this] { abortFor(Limit::Body); });
        }
        _response.status = status;
        _response.headers = _head.headers;
        _response.url = _url;
        _chunked = _head.header("Transfer-Encoding").toLower().contains("chunked");
        bool lengthOk = false;
        const qint64 length = _head.header("Content-Length").trimmed().toLongLong(&lengthOk);
        _declared = lengthOk && !_chunked ? length : -1;
        const bool bodiless = _method == "HEAD" || status == 204 || status == 304 || _declared == 0;
        const QByteArray encoding = _head.header("Content-Encoding").trimmed().toLower();
        if (_weAskForCoding && !bodiless) {
            if (encoding == "gzip" || encoding == "x-gzip") {
                _inflater.emplace(Inflater::Coding::Gzip);
            } else if (encoding == "deflate") {
                _inflater.emplace(Inflater::Coding::Deflate);
            }
            // Made once here rather than for every piece of the body.
            _undecodable = QStringLiteral("The body from %1 cannot be decoded").arg(describe(_request.url));
        }
        if (!_request.onBody && !_inflater && !bodiless && _declared > 0) {
            // One allocation for a body of known length: growing by doubling would copy it and
            // touch nearly twice its memory on the way. Pages not yet written cost nothing.
            _response.body.reserve(qsizetype(std::min(_declared, _request.maxBodyBytes)));
        }
        if (_request.onHead) {
            _request.onHead(_response);
        }
    }

    // Body bytes as they came, coded or not. False: stop the transfer here.
    bool bodyBytes(QByteArrayView wire) {
        moved();
        if (_redirect) {
            _drained += wire.size();
            // Not worth reading on: the next hop gets a connection of its own.
            return _drained <= maxDrainBytes;
        }
        if (!_final) {
            fail(notHttp());
            return false;
        }
        _coded += wire.size();
        if (!_request.onBody && _coded > _request.maxBodyBytes) {
            tooLarge();
        }
        if (!_inflater) {
            take(wire);
            return true;
        }
        _inflater->feed(wire, _undecodable, [this](const QByteArray& piece) { take(piece); });
        return true;
    }

    [[noreturn]] void tooLarge() const {
        throw IoError(QStringLiteral("Response from %1 is larger than %2 bytes")
                          .arg(describe(_request.url))
                          .arg(_request.maxBodyBytes));
    }

    // Hands a piece of the decoded body to the sink or keeps it within the cap. Bytes straight
    // from curl are copied once here; an inflated piece is a QByteArray already and goes on
    // shared, not copied again.
    void take(QByteArrayView chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        if (_request.onBody) {
            _request.onBody(chunk.toByteArray());
            return;
        }
        keep(chunk);
    }

    void take(const QByteArray& chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        if (_request.onBody) {
            _request.onBody(chunk);
            return;
        }
        keep(chunk);
    }

    void keep(QByteArrayView chunk) {
        if (_response.body.size() + chunk.size() > _request.maxBodyBytes) {
            tooLarge();
        }
        growWithin(_response.body, chunk.size(), _request.maxBodyBytes);
        _response.body.append(chunk);
    }

    void follow() {
        const QUrl target = *_redirect;
        const int status = _redirectStatus;
        _redirect.reset();
        if (++_redirects > _request.maxRedirects) {
            fail(IoError(QStringLiteral("Too many redirects")));
            return;
        }
        // Only an http target is insecure, and that scheme passes checkTarget: the order of the
        // two tests changes no answer.
        if (target.scheme() == QLatin1String("http") && _url.scheme() == QLatin1String("https")) {
            fail(IoError(
                QStringLiteral("Insecure redirect from %1 to %2").arg(describe(_url), describe(target))));
            return;
        }
        try {
            checkTarget(target);
        } catch (...) {
            failWithCurrent();
            return;
        }
        if (status == 303 || ((status == 301 || status == 302) && _method == "POST")) {
            if (_method != "HEAD") {
                _method = "GET";
            }
            _body.clear();
        }
        _url = target;
        // The next hop opens its own connection, or waits for one of its session's: its connect
        // and stall limits start again once it has begun for real.
        _opened = false;
        _connectTimer.reset();
        _stallTimer.reset();
        try {
            hop();
            _pool->add(_easy);
        } catch (...) {
            failWithCurrent();
            return;
        }
        _attached = true;
    }

    // --- curl's callbacks: nothing thrown may cross curl's C frames, and none calls into curl.

    static Exchange* of(void* link) {
        Exchange* e = static_cast<Link*>(link)->exchange;
        return e && !e->_stopped ? e : nullptr;
    }

    static size_t onHeaderLine(char* data, size_t, size_t size, void* link) {
        Exchange* e = of(link);
        if (!e) {
            return CURL_WRITEFUNC_ERROR;
        }
        try {
            e->headerLine(QByteArrayView(data, qsizetype(size)));
        } catch (...) {
            e->failWithCurrent();
        }
        return e->_stopped ? CURL_WRITEFUNC_ERROR : size;
    }

    static size_t onWrite(char* data, size_t, size_t size, void* link) {
        Exchange* e = of(link);
        if (!e) {
            return CURL_WRITEFUNC_ERROR;
        }
        bool more = false;
        try {
            more = e->bodyBytes(QByteArrayView(data, qsizetype(size)));
        } catch (...) {
            e->failWithCurrent();
        }
        return more && !e->_stopped ? size : CURL_WRITEFUNC_ERROR;
    }

    // Runs `step` for a callback that returns a status: a throw stops the exchange and gives
    // `abort` to curl.
    template <typename Step>
    static int guarded(void* link, int ok, int abort, Step&& step) {
        Exchange* e = of(link);
        if (!e) {
            return abort;
        }
        try {
            step(*e);
        } catch (...) {
            e->failWithCurrent();
        }
        return e->_stopped ? abort : ok;
    }

    static int onProgress(void* link, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        return guarded(link, 0, 1, [uploaded](Exchange& e) {
            if (uploaded != e._uploaded) {
                e._uploaded = uploaded;
                e.moved();
                if (!e._body.isEmpty() && uploaded >= e._body.size()) {
                    e.sent();
                }
            }
        });
    }

    static int onSocketMade(void* link, curl_socket_t, curlsocktype) {
        return guarded(link, CURL_SOCKOPT_OK, CURL_SOCKOPT_ERROR, [](Exchange& e) { e.opened(); });
    }

    static int onResolving(void*, void*, void* link) {
        return guarded(link, 0, 1, [](Exchange& e) { e.opened(); });
    }

    static int onPrereq(void* link, char*, char*, int, int) {
        return guarded(link, CURL_PREREQFUNC_OK, CURL_PREREQFUNC_ABORT, [](Exchange& e) {
            e.opened();
            if (e._body.isEmpty()) {
                e.sent();
            }
        });
    }

    Clock& _clock;
    HttpRequest& _request;
    Latch& _finished;

    QUrl _url;
    QByteArray _method;
    QByteArray _body; // kept: CURLOPT_POSTFIELDS points into it, the one string curl does not copy
    bool _weAskForCoding = true;

    std::unique_ptr<HttpSession::Pool> _ownPool;
    HttpSession::Pool* _pool = nullptr;
    std::unique_ptr<Link> _link;
    CURL* _easy = nullptr;
    bool _attached = false;

    HttpResponse _head;
    int _headLine = 0;
    qsizetype _headBytes = 0;
    bool _final = false; // the final head has come; no hop follows
    bool _chunked = false;
    qint64 _declared = -1;
    qint64 _coded = 0;
    curl_off_t _uploaded = -1;
    qint64 _drained = 0;
    std::optional<QUrl> _redirect; // from a redirect's head to the end of its hop
    int _redirectStatus = 0;
    int _redirects = 0;
    std::optional<Inflater> _inflater;
    QString _undecodable;

    std::unique_ptr<Timer> _connectTimer;
    std::unique_ptr<Timer> _headTimer;
    std::unique_ptr<Timer> _stallTimer;
    std::unique_ptr<Timer> _totalTimer;
    std::unique_ptr<Timer> _bodyTimer;
    bool _opened = false;

    Limit _hit = Limit::None;
    bool _stopped = false;
    std::exception_ptr _failure;
    HttpResponse _response;
};

} // namespace

HttpSession::Pool::Pool(bool reuse)
    : reuse(reuse) {
    ensureCurl();
    multi = curl_multi_init();
    if (!multi) {
        throw std::bad_alloc();
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Pool::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Pool::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    if (reuse) {
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connectionsPerPeer);
    }
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, &_context, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

HttpSession::Pool::~Pool() {
    _closing = true;
    _timer.stop();
    curl_multi_cleanup(multi);
    for (auto& [socket, watch] : _sockets) {
        delete watch.read;
        delete watch.write;
    }
    for (QSocketNotifier* n : _retired) {
        delete n;
    }
}

void HttpSession::Pool::whenOutside(Exchange* exchange) {
    if (_depth == 0) {
        exchange->outside();
        return;
    }
    if (std::find(_outside.begin(), _outside.end(), exchange) == _outside.end()) {
        _outside.push_back(exchange);
    }
}

void HttpSession::Pool::forget(Exchange* exchange) {
    std::erase(_outside, exchange);
}

void HttpSession::Pool::abandon(CURL* easy, Link* link, bool attached, std::unique_ptr<Pool> self) {
    _abandoned.push_back({easy, link, attached});
    if (self) {
        _self = std::move(self);
    }
}

void HttpSession::Pool::add(CURL* easy) {
    ++_depth;
    const CURLMcode code = curl_multi_add_handle(multi, easy);
    --_depth;
    if (code != CURLM_OK) {
        // Left out, the transfer would never move and its exchange would wait for ever.
        throw IoError(
            QStringLiteral("The HTTP library cannot start the transfer: %1").arg(curl_multi_strerror(code)));
    }
}

void HttpSession::Pool::remove(CURL* easy) {
    ++_depth;
    curl_multi_remove_handle(multi, easy);
    --_depth;
}

int HttpSession::Pool::onSocket(CURL*, curl_socket_t socket, int what, void* pool, void*) {
    Pool* self = static_cast<Pool*>(pool);
    if (self->_closing) {
        return 0;
    }
    try {
        self->watch(socket, what);
    } catch (...) {
        // Without a watch the socket would never move; a -1 makes curl abort every transfer
        // on this multi handle, not only this socket's, which is still better than a hang.
        return -1;
    }
    return 0;
}

void HttpSession::Pool::watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        unwatch(socket);
        return;
    }
    Watch& watch = _sockets[socket];
    // A writable socket lets curl look at it both ways itself (no flags): told only that it may
    // write, curl would not read first, and a server's early answer before its close would be
    // lost to the failed write. A readable one says all curl needs, without a poll of its own.
    const auto notifier = [this, socket](QSocketNotifier::Type type, int flags) {
        auto* n = new QSocketNotifier(qintptr(socket), type);
        QObject::connect(n, &QSocketNotifier::activated, &_context,
                         [this, socket, flags] { act(socket, flags); });
        return n;
    };
    const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (in && !watch.read) {
        watch.read = notifier(QSocketNotifier::Read, CURL_CSELECT_IN);
    }
    if (out && !watch.write) {
        watch.write = notifier(QSocketNotifier::Write, 0);
    }
    if (watch.read) {
        watch.read->setEnabled(in);
    }
    if (watch.write) {
        watch.write->setEnabled(out);
    }
}

int HttpSession::Pool::onTimer(CURLM*, long timeoutMs, void* pool) {
    Pool* self = static_cast<Pool*>(pool);
    if (timeoutMs < 0) {
        self->_timer.stop();
    } else {
        self->_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    }
    return 0;
}

void HttpSession::Pool::act(curl_socket_t socket, int flags) {
    int running = 0;
    ++_depth;
    curl_multi_socket_action(multi, socket, flags, &running);
    --_depth;
    if (_depth == 0) {
        settle();
    }
}

// What curl finished, and what waited for curl to be off the stack.
void HttpSession::Pool::settle() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Link* link = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &link);
        if (link && link->exchange) {
            link->exchange->done(code);
        }
    }
    for (const Abandoned& gone : std::exchange(_abandoned, {})) {
        if (gone.attached) {
            curl_multi_remove_handle(multi, gone.easy);
        }
        curl_easy_cleanup(gone.easy);
        delete gone.link;
    }
    while (!_outside.empty()) {
        Exchange* next = _outside.front();
        _outside.erase(_outside.begin());
        next->outside();
    }
    if (!_retired.empty()) {
        QTimer::singleShot(0, &_context, [this] {
            for (QSocketNotifier* n : std::exchange(_retired, {})) {
                delete n;
            }
        });
    }
    if (_self) {
        QTimer::singleShot(0, [self = _self.release()] { delete self; });
    }
}

void HttpSession::Pool::drop(QSocketNotifier* notifier) {
    if (notifier) {
        notifier->setEnabled(false);
        _retired.push_back(notifier);
    }
}

void HttpSession::Pool::unwatch(curl_socket_t socket) {
    const auto it = _sockets.find(socket);
    if (it == _sockets.end()) {
        return;
    }
    drop(it->second.read);
    drop(it->second.write);
    _sockets.erase(it);
}

QCoro::Task<HttpResponse> httpFetch(Clock& clock, HttpRequest request) {
    Latch finished;
    Exchange exchange(clock, request, finished);
    exchange.start();
    co_await finished.wait();
    exchange.end();
    co_return exchange.result();
}

} // namespace vl
