#include <algorithm>
#include <memory>
#include <vector>

#include <QFile>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Http.h"
#include "support/LoopbackProxy.h"
#include "support/ScriptedHttpServer.h"
#include "support/Spawn.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

HttpRequest get(const QUrl& url, HttpSession* session = nullptr) {
    HttpRequest r;
    r.url = url;
    r.headTimeout = 30s;
    r.stallTimeout = 30s;
    r.session = session;
    return r;
}

// Exchanges on one session share a connection whatever their status, also after a redirect
// and a chunked body; the server closing an idle connection costs the next request nothing.
// Without a session, every exchange has a connection of its own and closes it.
TEST(HttpConnection, ASessionReusesItsConnection) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/a", ScriptedResponse::ok("first"));
    server.route("/moved", ScriptedResponse::redirect("/a"));
    ScriptedResponse chunked;
    chunked.headers = {{"Transfer-Encoding", "chunked"}};
    chunked.framed = ScriptedResponse::chunked("in pieces", 3);
    server.route("/chunked", chunked);
    {
        HttpSession session;
        EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/a"), &session))).body, "first");
        EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/missing"), &session))).status, 404);
        const HttpResponse moved = test::wait(httpFetch(clock, get(server.url("/moved"), &session)));
        EXPECT_EQ(moved.body, "first");
        EXPECT_EQ(moved.url.path(), "/a");
        EXPECT_EQ(server.connections(), 1);

        server.dropConnections();
        EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/a"), &session))).body, "first");
        EXPECT_EQ(server.connections(), 2);
        // A framed answer closes its connection after the body; the chunks still end it first.
        EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/chunked"), &session))).body, "in pieces");
        EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/a"), &session))).body, "first");
    }
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }));

    const int before = server.connections();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(test::wait(httpFetch(clock, get(server.url("/a")))).body, "first");
    }
    EXPECT_EQ(server.connections(), before + 3);
    EXPECT_EQ(server.requests().back().header("Connection"), "close");
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }));
}

// Many exchanges at once on a session open at most six connections to one server; the rest
// wait for one of them and all complete.
TEST(HttpConnection, ASessionOpensAtMostSixConnectionsToAPeer) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse slow = ScriptedResponse::ok("tile");
    slow.delayMs = 30;
    server.route("/t", slow);
    HttpSession session;
    int done = 0;
    int mostOpen = 0;
    for (int i = 0; i < 20; ++i) {
        spawn([](Clock& c, HttpRequest r, int& finished) -> QCoro::Task<void> {
            const HttpResponse response = co_await httpFetch(c, std::move(r));
            finished += response.body == "tile" ? 1 : 0;
        }(clock, get(server.url("/t"), &session), done));
    }
    EXPECT_TRUE(test::runUntil([&] {
        mostOpen = std::max(mostOpen, server.openConnections());
        return done == 20;
    }));
    EXPECT_EQ(done, 20);
    EXPECT_LE(server.connections(), 6);
    EXPECT_LE(mostOpen, 6);
}

// An exchange waiting for one of its session's connections is not yet talking to anyone: its
// connect and stall limits start once it has a connection.
TEST(HttpConnection, AnExchangeWaitingForAConnectionIsNotTimed) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    ScriptedResponse slow = ScriptedResponse::ok("tile");
    slow.delayMs = 300;
    server.route("/slow", slow);
    server.route("/next", ScriptedResponse::ok("next"));
    test::ScriptedHttpServer other;
    // The hop's answer comes a little after its request has been taken.
    ScriptedResponse hop = ScriptedResponse::redirect(server.url("/next").toEncoded());
    hop.delayMs = 50;
    other.route("/hop", hop);
    HttpSession session;
    const auto fetch = [](Clock& c, HttpRequest r, int& finished) -> QCoro::Task<void> {
        finished += (co_await httpFetch(c, std::move(r))).status == 200 ? 1 : 0;
    };
    struct Row {
        const char* what;
        QUrl url;
        int hops;       // requests to the other server first
        bool headLimit; // the head limit spans the hops, and the wait for a connection with them
    };
    const Row rows[] = {
        {"its first request", server.url("/next"), 0, true},
        {"a redirect's next hop, from another server", other.url("/hop"), 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int done = 0;
        const int before = server.count("/slow");
        for (int i = 0; i < 6; ++i) {
            HttpRequest busy = get(server.url("/slow"), &session);
            busy.stallTimeout = Duration(0);
            busy.headTimeout = Duration(0);
            spawn(fetch(clock, busy, done));
        }
        HttpRequest queued = get(row.url, &session);
        queued.connectTimeout = 2s;
        queued.stallTimeout = 30s;
        if (!row.headLimit) {
            queued.headTimeout = Duration(0);
        }
        std::optional<HttpResponse> response;
        QString failure;
        bool advanced = false;
        try {
            // The hop's server has its request before the redirect has been read; until then
            // the exchange's stall limit on that hop is armed, and only that limit.
            const auto waiting = [&] {
                return server.count("/slow") == before + 6 && other.count("/hop") == row.hops &&
                       clock.activeTimers() == 0;
            };
            response = test::wait(httpFetch(clock, queued), 10s, [&] {
                if (!advanced && waiting()) {
                    clock.advance(31s); // the six are still waiting for their answers
                    advanced = true;
                }
            });
        } catch (const Error& e) {
            failure = e.printed();
        }
        ASSERT_TRUE(response) << failure.toStdString();
        EXPECT_TRUE(advanced);
        EXPECT_EQ(response->body, "next");
        EXPECT_TRUE(test::runUntil([&] { return done == 6; }));
    }
}

// Each hop of a redirect gets the whole connect limit for its own connection.
TEST(HttpConnection, EveryHopHasAConnectLimit) {
    QTcpServer silent; // takes connections and never says a word, TLS hello or not
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/go", ScriptedResponse::redirect(
                            QStringLiteral("https://127.0.0.1:%1/x").arg(silent.serverPort()).toUtf8()));
    HttpRequest request = get(server.url("/go"));
    request.connectTimeout = 2s;
    request.headTimeout = Duration(0);
    request.stallTimeout = Duration(0);
    bool advanced = false;
    try {
        test::wait(httpFetch(clock, request), 10s, [&] {
            if (!advanced && silent.hasPendingConnections()) {
                clock.advance(2s);
                advanced = true;
            }
        });
        FAIL() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_TRUE(e.printed().endsWith("No connection to " + server.url("/go").toString()))
            << e.printed().toStdString();
    }
}

// A limit that falls due after the whole response has come, before the waiting coroutine has
// gone on, changes nothing.
TEST(HttpConnection, ALimitAfterTheWholeResponseChangesNothing) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/a", ScriptedResponse::ok("whole"));
    HttpRequest request = get(server.url("/a"));
    request.totalTimeout = 10s;
    request.onBody = [&clock](const QByteArray&) {
        // Queued now, so it runs after the body's end and before the coroutine resumes.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&clock] { clock.advance(10s); }, Qt::QueuedConnection);
    };
    EXPECT_EQ(test::wait(httpFetch(clock, request)).status, 200);
}

// With http_proxy set, a plain request goes to the proxy and names the whole URL; no_proxy
// exempts a host.
TEST(HttpConnection, PlainRequestsGoThroughTheProxyFromTheEnvironment) {
    test::ScriptedHttpServer proxy;
    test::ScriptedHttpServer direct;
    test::FakeClock clock;
    proxy.setFallback([](const test::RecordedRequest&) { return ScriptedResponse::ok("via proxy"); });
    direct.route("/here", ScriptedResponse::ok("direct"));
    qputenv("http_proxy", proxy.url().toString().toUtf8());
    qputenv("no_proxy", "localhost");
    const QUrl far(QStringLiteral("http://webcam.invalid:8080/pic.jpg?size=big"));
    const HttpResponse viaProxy = test::wait(httpFetch(clock, get(far)));
    QUrl exempt = direct.url("/here");
    exempt.setHost(QStringLiteral("localhost"));
    const HttpResponse notViaProxy = test::wait(httpFetch(clock, get(exempt)));
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");

    EXPECT_EQ(viaProxy.body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(proxy.requests()[0].target, "http://webcam.invalid:8080/pic.jpg?size=big");
    EXPECT_EQ(proxy.requests()[0].header("Host"), "webcam.invalid:8080");
    EXPECT_EQ(notViaProxy.body, "direct");
}

// A TLS server on loopback with a certificate of its own, answering every request with "ok".
class LoopbackTlsServer {
public:
    LoopbackTlsServer() {
        QFile cert(QStringLiteral(VL_TEST_DATA_DIR "/loopback-tls.crt"));
        QFile key(QStringLiteral(VL_TEST_DATA_DIR "/loopback-tls.key"));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            qFatal("no test certificate");
        }
        certificate = QSslCertificate(cert.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        _server.setSslConfiguration(config);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    received += bytes;
                    _unanswered += bytes;
                    for (qsizetype end; (end = _unanswered.indexOf("\r\n\r\n")) >= 0;) {
                        _unanswered.remove(0, end + 4);
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    }
                });
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/check").arg(_server.serverPort())); }

    QSslCertificate certificate;
    QByteArray received;

private:
    QSslServer _server;
    QByteArray _unanswered;
};

// A certificate nobody vouches for fails the exchange before a byte of the request leaves, as
// a failure of the exchange rather than an unreachable peer; once trusted, the same server
// answers.
TEST(HttpConnection, TlsChecksThePeersCertificate) {
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "no TLS backend";
    }
    LoopbackTlsServer server;
    test::FakeClock clock;
    try {
        test::wait(httpFetch(clock, get(server.url())));
        FAIL() << "an untrusted certificate passed";
    } catch (const NetworkError& e) {
        EXPECT_FALSE(e.unreachable());
        EXPECT_TRUE(e.printed().startsWith("SSL handshake failed")) << e.printed().toStdString();
    }
    EXPECT_TRUE(server.received.isEmpty());

    HttpSession session;
    HttpRequest trusting = get(server.url(), &session);
    trusting.trustedCertificates = QStringLiteral(VL_TEST_DATA_DIR "/loopback-tls.crt");
    const HttpResponse first = test::wait(httpFetch(clock, trusting));
    const HttpResponse second = test::wait(httpFetch(clock, trusting));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.body, "ok");
    EXPECT_TRUE(server.received.startsWith("GET /check HTTP/1.1\r\nHost: 127.0.0.1:"));
}

// Servers that close a connection after each redirect without saying so: the next hop gets a
// connection of its own, and the chain ends at its answer.
TEST(HttpConnection, ASessionFollowsRedirectsThroughSilentCloses) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    for (const auto& [from, to] : {std::pair{"/r1", "/r2"}, {"/r2", "/r3"}, {"/r3", "/updates.json"}}) {
        ScriptedResponse moved = ScriptedResponse::redirect(to, 301);
        moved.cutAfter = 0; // "Content-Length: 0", then the close
        server.route(from, moved);
    }
    server.route("/updates.json", ScriptedResponse::json(R"({"latest":"1.0.0"})"));
    HttpSession session;
    for (int i = 0; i < 3; ++i) {
        const HttpResponse r = test::wait(httpFetch(clock, get(server.url("/r1"), &session)));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"latest":"1.0.0"})");
        EXPECT_EQ(r.url.path(), "/updates.json");
    }
}

// Whatever form the user gave a proxy in, a request goes through it or fails; it never goes
// straight to the server. The origin's log of its peers tells which way each request came.
TEST(HttpConnection, AProxyThatIsSetIsUsedOrTheRequestFails) {
    test::ScriptedHttpServer origin;
    origin.route("/pic.jpg", ScriptedResponse::ok("picture"));
    test::LoopbackProxy proxy(origin.port());
    test::FakeClock clock;
    enum class Way { Proxy, Direct, Fails };
    struct Row {
        const char* what;
        QList<QPair<const char*, QByteArray>> variables;
        Way way;
    };
    const QByteArray http = proxy.address("http");
    const Row rows[] = {
        {"http_proxy, http://", {{"http_proxy", http}}, Way::Proxy},
        {"http_proxy, host and port alone", {{"http_proxy", proxy.address({})}}, Way::Proxy},
        {"http_proxy, socks4://", {{"http_proxy", proxy.address("socks4")}}, Way::Proxy},
        {"http_proxy, socks4a://", {{"http_proxy", proxy.address("socks4a")}}, Way::Proxy},
        {"http_proxy, socks5://", {{"http_proxy", proxy.address("socks5")}}, Way::Proxy},
        {"http_proxy, socks5h://", {{"http_proxy", proxy.address("socks5h")}}, Way::Proxy},
        {"all_proxy alone", {{"all_proxy", proxy.address("socks5h")}}, Way::Proxy},
        {"ALL_PROXY alone", {{"ALL_PROXY", http}}, Way::Proxy},
        {"https:// to a proxy that speaks no TLS", {{"http_proxy", proxy.address("https")}}, Way::Fails},
        {"a proxy nobody listens on", {{"http_proxy", "http://127.0.0.1:1"}}, Way::Fails},
        {"no_proxy=*", {{"http_proxy", http}, {"no_proxy", "*"}}, Way::Direct},
        {"no_proxy naming the host", {{"http_proxy", http}, {"no_proxy", "webcam.test"}}, Way::Direct},
    };
    const QString port = QString::number(origin.port());
    // However the test ends, no later one runs with a proxy.
    const auto cleared = qScopeGuard([] { test::clearProxyEnvironment(); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::clearProxyEnvironment();
        for (const auto& [name, value] : row.variables) {
            qputenv(name, value);
        }
        HttpRequest request = get(QUrl(QStringLiteral("http://webcam.test:%1/pic.jpg").arg(port)));
        // The name resolves nowhere; a connection meant for it goes to the origin on loopback.
        request.connectTo = {QStringLiteral("webcam.test:%1:127.0.0.1:%1").arg(port)};
        const qsizetype before = origin.requests().size();
        std::optional<HttpResponse> response;
        QString failure;
        try {
            response = test::wait(httpFetch(clock, request));
        } catch (const Error& e) {
            failure = e.printed();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
            ADD_FAILURE() << failure.toStdString();
        }
        test::clearProxyEnvironment();
        if (row.way == Way::Fails) {
            EXPECT_FALSE(response) << "answered " << response->status;
            EXPECT_EQ(origin.requests().size(), before);
            continue;
        }
        ASSERT_TRUE(response) << failure.toStdString();
        EXPECT_EQ(response->body, "picture");
        ASSERT_EQ(origin.requests().size(), before + 1);
        const bool viaProxy = proxy.relayPorts().contains(origin.requests().back().peerPort);
        EXPECT_EQ(viaProxy, row.way == Way::Proxy);
    }
}

// A listener on 127.0.0.1 whose queue is full: the system drops every further attempt to
// connect without an answer, as a firewall does.
class DroppingListener {
public:
    explicit DroppingListener(quint16 port) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listener, 0) != 0) {
            return;
        }
        // Never accepted: these fill the queue.
        for (int i = 0; i < 3; ++i) {
            auto* filler = new QTcpSocket;
            filler->connectToHost(QHostAddress::LocalHost, port);
            _fillers.emplace_back(filler);
        }
        test::processEvents(300ms);
        _ready = true;
    }
    ~DroppingListener() {
        if (_listener >= 0) {
            ::close(_listener);
        }
    }
    DroppingListener(const DroppingListener&) = delete;
    DroppingListener& operator=(const DroppingListener&) = delete;
    bool ready() const { return _ready; }

private:
    int _listener = -1;
    bool _ready = false;
    std::vector<std::unique_ptr<QTcpSocket>> _fillers;
};

// An HTTP server on [::1] alone, answering every request with "v6".
class Ipv6Server {
public:
    Ipv6Server() {
        _server.listen(QHostAddress::LocalHostIPv6);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n")) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nv6");
                        socket->disconnectFromHost();
                    }
                });
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

// "localhost" has two addresses, 127.0.0.1 first; when it refuses or drops the attempt, [::1]
// serves at once instead of after a time-out.
TEST(HttpConnection, ANameWithTwoAddressesUsesTheOneThatAnswers) {
    test::FakeClock clock;
    Ipv6Server refusedFirst;
    if (!refusedFirst.listening()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const QString url = QStringLiteral("http://localhost:%1/a");
    EXPECT_EQ(test::wait(httpFetch(clock, get(QUrl(url.arg(refusedFirst.port())))), 5s).body, "v6");

    Ipv6Server droppedFirst;
    DroppingListener drops(droppedFirst.port());
    ASSERT_TRUE(drops.ready());
    EXPECT_EQ(test::wait(httpFetch(clock, get(QUrl(url.arg(droppedFirst.port())))), 5s).body, "v6");
}

// A server that answers a large upload before taking it all, then closes: the answer counts.
TEST(HttpConnection, AnAnswerBeforeTheEndOfAnUploadIsKept) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                socket->setProperty("head", socket->property("head").toByteArray() + socket->readAll());
                if (!socket->property("answered").toBool() &&
                    socket->property("head").toByteArray().contains("\r\n\r\n")) {
                    socket->setProperty("answered", true);
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\naccepted");
                    socket->disconnectFromHost();
                }
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    test::FakeClock clock;
    for (int i = 0; i < 5; ++i) {
        HttpRequest upload =
            get(QUrl(QStringLiteral("http://127.0.0.1:%1/upload/image").arg(server.serverPort())));
        upload.method = "POST";
        upload.body = QByteArray(3 * 1024 * 1024, 'p');
        upload.headers.emplaceBack("Content-Type", "application/octet-stream");
        const HttpResponse r = test::wait(httpFetch(clock, upload));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "accepted");
    }
}

// A large upload goes out whole at once: it asks the server for no go-ahead, which ours never
// give, so it does not wait for one either.
TEST(HttpConnection, ALargeUploadAsksForNoGoAhead) {
    test::ScriptedHttpServer server;
    test::FakeClock clock;
    server.route("/upload/image", ScriptedResponse::ok("stored"));
    HttpRequest upload = get(server.url("/upload/image"));
    upload.method = "POST";
    upload.body = QByteArray(3 * 1024 * 1024, 'p');
    upload.headers.emplaceBack("Content-Type", "application/octet-stream");
    EXPECT_EQ(test::wait(httpFetch(clock, upload)).body, "stored");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].header("Expect").isEmpty())
        << server.requests()[0].header("Expect").toStdString();
    EXPECT_EQ(server.requests()[0].body.size(), upload.body.size());
}

// Credentials in the URL go to their server as Basic authorisation; the caller's own
// Authorization and Cookie headers go to no other host, port or scheme after a redirect.
TEST(HttpConnection, CredentialsStayWithTheirServer) {
    test::ScriptedHttpServer server;
    test::ScriptedHttpServer elsewhere;
    test::FakeClock clock;
    server.route("/private", [](const test::RecordedRequest& r) {
        return r.header("Authorization") == "Basic " + QByteArray("viewer:s3cret").toBase64()
                   ? ScriptedResponse::ok("inside")
                   : ScriptedResponse{401};
    });
    const HttpResponse in = test::wait(httpFetch(
        clock, get(QUrl(QStringLiteral("http://viewer:s3cret@127.0.0.1:%1/private").arg(server.port())))));
    EXPECT_EQ(in.status, 200);
    EXPECT_EQ(in.body, "inside");

    server.route("/here", ScriptedResponse::redirect("/there"));
    server.route("/there", ScriptedResponse::redirect(elsewhere.url("/away").toEncoded()));
    elsewhere.route("/away", ScriptedResponse::ok("away"));
    HttpRequest own = get(server.url("/here"));
    own.headers.emplaceBack("Authorization", "Bearer token");
    own.headers.emplaceBack("Cookie", "session=1");
    EXPECT_EQ(test::wait(httpFetch(clock, own)).body, "away");
    ASSERT_EQ(server.count("/there"), 1);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer token");
    EXPECT_EQ(server.requests().back().header("Cookie"), "session=1");
    ASSERT_EQ(elsewhere.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests()[0].header("Authorization").isEmpty());
    EXPECT_TRUE(elsewhere.requests()[0].header("Cookie").isEmpty());
}

} // namespace
} // namespace vl
