// A peer that sends a body without end, and our HTTP helper reading it, in one process of its
// own so a test can run it under an address-space limit. Prints how the exchange ended and the
// process's peak memory.
//
// Arguments: "memory" (the helper keeps the body, up to the cap) or "stream" (a sink counts it
// and stops at the cap); the cap in MiB; "plain" (a body that ends with the connection) or
// "chunked" (chunked transfer coding, 64 KiB to a chunk).
#include <sys/resource.h>

#include <cstdio>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/Clock.h"
#include "support/Errors.h"
#include "support/Http.h"

namespace {

constexpr qint64 chunkBytes = 1024 * 1024;

QByteArray endlessPiece(bool chunked) {
    if (!chunked) {
        return QByteArray(chunkBytes, 'x');
    }
    const QByteArray chunk = "10000\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
    return chunk.repeated(chunkBytes / (64 * 1024));
}

// Writes as fast as the connection takes it, for ever.
void serveEndlessly(QTcpSocket* socket, bool chunked) {
    const QByteArray chunk = endlessPiece(chunked);
    const QByteArray head = chunked ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                      "Connection: close\r\n\r\n";
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
        if (socket->bytesToWrite() < chunkBytes) {
            socket->write(chunk);
        }
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, chunk, head] {
        socket->readAll();
        if (socket->property("started").toBool()) {
            return;
        }
        socket->setProperty("started", true);
        socket->write(head);
        socket->write(chunk);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

QCoro::Task<void> fetch(QUrl url, bool stream, qint64 cap) {
    using namespace std::chrono_literals;
    vl::HttpRequest request;
    request.url = url;
    request.headTimeout = 30s;
    request.stallTimeout = 30s;
    request.maxBodyBytes = cap;
    qint64 streamed = 0;
    if (stream) {
        // A sink that keeps nothing; it stops the transfer past the cap.
        request.onBody = [&streamed, cap](const QByteArray& chunk) {
            streamed += chunk.size();
            if (streamed > cap) {
                throw vl::IoError(QStringLiteral("enough"));
            }
        };
    }
    try {
        co_await vl::httpFetch(vl::Clock::system(), request);
        std::printf("completed\n");
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", qPrintable(vl::printedForm(e)));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak MiB: %ld\n", usage.ru_maxrss / 1024);
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool stream = app.arguments().value(1) == QStringLiteral("stream");
    const qint64 cap = app.arguments().value(2).toLongLong() * chunkBytes;
    const bool chunked = app.arguments().value(3) == QStringLiteral("chunked");
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 2;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server, chunked] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            serveEndlessly(socket, chunked);
        }
    });
    fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/endless").arg(server.serverPort())), stream, cap);
    return app.exec();
}
