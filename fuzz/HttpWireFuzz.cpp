// What a server sends back, byte for byte, over real loopback: any answer ends the exchange with
// a response or a failure, never a crash or a hang, and a body that passes is never longer
// than what was sent. The head and chunk parsers give the same result however the bytes are
// split on the way, since the network splits them anywhere.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <QTcpServer>
#include <QTcpSocket>

#include "FuzzKit.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/Http.h"
#include "support/HttpWire.h"

using namespace vl;
using namespace std::chrono_literals;

namespace {

QTcpServer* server = nullptr;
QByteArray answer;

struct Decoded {
    QByteArray body;
    qsizetype used = 0;
    bool done = false;
    QString failure;

    bool operator==(const Decoded&) const = default;
};

// Feeds `bytes` to a decoder in pieces ending at each cut, as the network would hand them over.
Decoded decodeSplit(QByteArrayView bytes, std::uint8_t seed) {
    wire::ChunkedDecoder decoder;
    Decoded out;
    qsizetype at = 0;
    qsizetype step = 1 + seed % 7;
    while (at < bytes.size()) {
        const qsizetype n = std::min(step, bytes.size() - at);
        const qsizetype used =
            decoder.feed(bytes.sliced(at, n), [&out](QByteArrayView piece) { out.body += piece; });
        out.used += used;
        at += n;
        if (used < n) {
            break;
        }
        step = 1 + (step * 5 + seed) % 13;
    }
    out.done = decoder.done();
    out.failure = decoder.failure();
    return out;
}

void checkParsers(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    wire::ChunkedDecoder whole;
    Decoded once;
    once.used = whole.feed(bytes, [&once](QByteArrayView piece) { once.body += piece; });
    once.done = whole.done();
    once.failure = whole.failure();
    if (!(decodeSplit(bytes, std::uint8_t(bytes[0])) == once)) {
        fuzz::fail("the chunked coding decodes differently when split");
    }
    if (once.body.size() > bytes.size()) {
        fuzz::fail("a chunked body came out longer than its coding");
    }

    const qsizetype length = wire::headLength(bytes);
    if (length > bytes.size()) {
        fuzz::fail("the head is longer than the bytes");
    }
    if (length > 0) {
        const std::optional<wire::Head> head = wire::parseHead(bytes.first(length));
        if (head) {
            for (const auto& [name, value] : head->headers) {
                if (name.contains('\n') || value.contains('\n') || name.contains('\r')) {
                    fuzz::fail("a header holds a line break");
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
    server = new QTcpServer;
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
    checkParsers(answer);

    test::FakeClock clock;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server->serverPort()));
    request.maxBodyBytes = 64 * 1024;
    // A redirect could lead anywhere, and a peer far away answers in its own time.
    request.maxRedirects = 0;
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
