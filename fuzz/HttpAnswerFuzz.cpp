// What a server sends back, byte for byte, over real loopback: any answer ends the exchange with
// a response or a failure, never a crash or a hang, and a body that passes is never longer than
// the larger of what was sent and the 64 KiB cap (a compressed answer may inflate up to the cap).
// Exchanges share a session, as the update check and the map do, and every redirect, wherever
// it points, lands on the same loopback server.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <QTcpServer>
#include <QTcpSocket>

#include "FuzzKit.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Http.h"

using namespace vl;
using namespace std::chrono_literals;

namespace {

QTcpServer* server = nullptr;
HttpSession* session = nullptr;
QByteArray answer;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
    server = new QTcpServer;
    session = new HttpSession;
    // Each connection gets the answer as soon as it sends anything, then closes.
    QObject::connect(server, &QTcpServer::newConnection, [] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                socket->readAll();
                if (!socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    socket->write(answer);
                    socket->disconnectFromHost();
                }
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!server->listen(QHostAddress::LocalHost)) {
        fuzz::fail("no loopback server");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    answer = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));

    test::FakeClock clock;
    HttpRequest request;
    const QString port = QString::number(server->serverPort());
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    request.maxBodyBytes = 64 * 1024;
    request.session = session;
    // A redirect may name any peer; its connection still goes to the server above.
    request.connectTo = {QStringLiteral("::127.0.0.1:") + port};
    try {
        const HttpResponse response = fuzz::run(httpFetch(clock, request));
        if (response.body.size() > qMax<qsizetype>(answer.size(), 64 * 1024)) {
            fuzz::fail("a body longer than the answer passed");
        }
        if (response.status < 100 || response.status > 999) {
            fuzz::fail("a status out of range passed");
        }
    } catch (const IoError&) {
        // Refused, cut or broken: a failure is a fine end.
    }
    return 0;
}
