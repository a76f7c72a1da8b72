#include <algorithm>
#include <memory>
#include <vector>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Http.h"
#include "support/ScriptedHttpServer.h"
#include "support/Spawn.h"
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

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(server.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    HttpSession session;
    const HttpResponse first = test::wait(httpFetch(clock, get(server.url(), &session)));
    const HttpResponse second = test::wait(httpFetch(clock, get(server.url(), &session)));
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.body, "ok");
    EXPECT_TRUE(server.received.startsWith("GET /check HTTP/1.1\r\nHost: 127.0.0.1:"));
}

} // namespace
} // namespace vl
