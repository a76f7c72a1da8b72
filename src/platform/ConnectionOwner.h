#pragma once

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

// Whether the socket at the other end of a connection on this machine belongs to the user this
// process runs as. Any local user can reach a loopback port, so this is how a listener tells
// its own user's processes from everybody else's. False whenever the owner cannot be found: the
// other end is gone, is on another machine, or the system will not say.
bool peerRunsAsThisUser(const TcpConnectionEnds& connection);

} // namespace vl
