#pragma once

#include <vector>

#include <QtGlobal>

namespace vl {

// One IPv4 TCP connection as this process's end of it sees it; addresses and ports in host
// order.
struct TcpConnectionEnds {
    quint32 localAddress = 0;
    quint16 localPort = 0;
    quint32 peerAddress = 0;
    quint16 peerPort = 0;
};

// Who owns the socket at the other end of a connection on this machine.
enum class PeerOwner {
    ThisUser,
    // Found, and not shown to be this user's.
    OtherUser,
    // No open socket is found there: the other end has closed (what it sent may still wait in our
    // buffer), is on another machine, or the system will not say.
    Unknown,
};

// For each connection, who owns the socket at its other end. Any local user can reach a loopback
// port, so this is how a listener tells its own user's processes from everybody else's. One
// reading of the system's tables serves the whole list, which is what a listener that many
// connect to needs.
std::vector<PeerOwner> peerOwners(const std::vector<TcpConnectionEnds>& connections);

} // namespace vl
