#pragma once

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace vl::test {

// A proxy on 127.0.0.1 that speaks what a user's proxy may: HTTP (the whole URL in the request
// line, or CONNECT), SOCKS4, SOCKS4a and SOCKS5, each told apart by the first byte a client
// sends. Whatever peer a client asks for, it relays to one origin on loopback, and it keeps the
// ports its own connections to the origin came from, so the origin's log shows which requests
// came through it.
class LoopbackProxy : public QObject {
public:
    explicit LoopbackProxy(quint16 originPort);

    quint16 port() const { return _server.serverPort(); }
    // "scheme://127.0.0.1:port", as a proxy variable names it.
    QByteArray address(const QByteArray& scheme) const;

    // Local ports of the connections this proxy opened to the origin.
    const QList<quint16>& relayPorts() const { return _relayPorts; }

private:
    struct Client;
    void onReadable(Client* c);
    void relay(Client* c, const QByteArray& reply, const QByteArray& forward);

    QTcpServer _server;
    quint16 _originPort;
    QList<quint16> _relayPorts;
};

} // namespace vl::test
