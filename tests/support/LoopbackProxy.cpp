/*
 * Runs the proxy: each accepted socket gets a Client record that buffers what it sends until
 * onReadable() can tell the protocol from the first byte and find the end of the handshake.
 * relay() then opens a socket to the origin and, once it connects, sends the protocol's success
 * reply to the client and forwards whatever followed the handshake; from there bytes are copied
 * both ways. The Client is deleted with its socket, and the origin socket is the client socket's
 * child, so closing the client tears both down. QPointer guards cover either side going away
 * first.
 */
#include "support/LoopbackProxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

namespace vl::test {

struct LoopbackProxy::Client {
    QTcpSocket* socket = nullptr;
    QPointer<QTcpSocket> origin;
    QByteArray buffer;
    // Set once the handshake is read; after that, buffer holds only bytes bound for the origin.
    bool relaying = false;
    bool greeted = false; // SOCKS5: the method choice is done
};

LoopbackProxy::LoopbackProxy(quint16 originPort)
    : _originPort(originPort) {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            auto* c = new Client;
            c->socket = socket;
            // The Client goes with its socket, which the disconnected handler below schedules for
            // deletion.
            connect(socket, &QObject::destroyed, [c] { delete c; });
            connect(socket, &QIODevice::readyRead, this, [this, c] { onReadable(c); });
            connect(socket, &QAbstractSocket::disconnected, socket, [c] {
                if (c->origin) {
                    c->origin->disconnectFromHost();
                }
                c->socket->deleteLater();
            });
        }
    });
    // Port 0 lets the system pick a free port, read back through port().
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("LoopbackProxy cannot listen");
    }
}

QByteArray LoopbackProxy::address(const QByteArray& scheme) const {
    return (scheme.isEmpty() ? QByteArray() : scheme + "://") + "127.0.0.1:" + QByteArray::number(port());
}

void LoopbackProxy::onReadable(Client* c) {
    c->buffer += c->socket->readAll();
    if (c->relaying) {
        // Until the origin answers, what the client sends waits behind what it sent first.
        if (c->origin && c->origin->state() == QAbstractSocket::ConnectedState) {
            c->origin->write(std::exchange(c->buffer, {}));
        }
        return;
    }
    const QByteArray& b = c->buffer;
    if (b.isEmpty()) {
        return;
    }
    if (b[0] == 4) {
        // SOCKS4(a): version, command, port, address, user id and NUL, for 4a a name and NUL.
        const qsizetype userEnd = b.indexOf('\0', 8);
        if (userEnd < 0) {
            return;
        }
        // SOCKS4a marks a host name by an address of three zero bytes and a nonzero fourth.
        const bool named = b.size() >= 8 && b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] != 0;
        qsizetype end = userEnd;
        if (named && (end = b.indexOf('\0', userEnd + 1)) < 0) {
            return;
        }
        // Anything past the request is already data for the origin.
        const QByteArray rest = b.mid(end + 1);
        relay(c, QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), rest);
        return;
    }
    if (b[0] == 5) {
        if (!c->greeted) {
            // The greeting is version, method count, then that many method bytes: a count of 2
            // needs 4 bytes.
            if (b.size() < 2 || b.size() < 2 + uchar(b[1])) {
                return;
            }
            // b refers to c->buffer, so after the removal it sees the request that follows the
            // greeting.
            c->buffer.remove(0, 2 + uchar(b[1]));
            c->greeted = true;
            c->socket->write(QByteArray("\x05\x00", 2)); // no authentication
            if (c->buffer.isEmpty()) {
                return;
            }
        }
        // Version, command, reserved, address type, address, port.
        if (b.size() < 5) {
            return;
        }
        const int type = uchar(b[3]);
        // Address length by type: 4 for IPv4, 16 for IPv6, otherwise a length byte plus that many
        // name bytes; "localhost" gives 10, so the request needs 4 + 10 + 2 = 16 bytes.
        const qsizetype length = type == 1 ? 4 : type == 4 ? 16 : 1 + uchar(b[4]);
        if (b.size() < 4 + length + 2) {
            return;
        }
        const QByteArray rest = b.mid(4 + length + 2);
        relay(c, QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10), rest);
        return;
    }
    if (b[0] < 'A' || b[0] > 'Z') {
        c->socket->abort(); // neither HTTP nor SOCKS (a TLS hello, say)
        return;
    }
    const qsizetype headEnd = b.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    if (b.startsWith("CONNECT ")) {
        const QByteArray rest = b.mid(headEnd + 4);
        // Headers of the CONNECT request are dropped; only what follows them is tunnel data.
        relay(c, "HTTP/1.1 200 Connection established\r\n\r\n", rest);
        return;
    }
    // A plain request names the whole URL; the origin takes it as it is.
    relay(c, {}, b);
}

void LoopbackProxy::relay(Client* c, const QByteArray& reply, const QByteArray& forward) {
    c->relaying = true;
    c->buffer = forward;
    // Parented to the client socket so it is deleted along with it.
    auto* origin = new QTcpSocket(c->socket);
    c->origin = origin;
    QPointer<QTcpSocket> client = c->socket;
    connect(origin, &QAbstractSocket::connected, this, [this, c, origin, client, reply] {
        // The local port is read here because it is known only once the connection is up.
        _relayPorts.append(origin->localPort());
        if (client) {
            // The client gets its success reply only after the origin has accepted the connection.
            client->write(reply);
            origin->write(std::exchange(c->buffer, {}));
        }
    });
    connect(origin, &QIODevice::readyRead, this, [origin, client] {
        if (client) {
            client->write(origin->readAll());
        }
    });
    connect(origin, &QAbstractSocket::disconnected, this, [client] {
        if (client) {
            client->disconnectFromHost();
        }
    });
    origin->connectToHost(QHostAddress::LocalHost, _originPort);
}

} // namespace vl::test
