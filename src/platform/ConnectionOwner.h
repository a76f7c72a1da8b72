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

// For each connection on this machine, whether the socket at its other end belongs to the user
// this process runs as. Any local user can reach a loopback port, so this is how a listener tells
// its own user's processes from everybody else's. False whenever the owner cannot be found: the
// other end is gone, is on another machine, or the system will not say. One reading of the
// system's tables serves the whole list, which is what a listener that many connect to needs.
std::vector<bool> peersRunAsThisUser(const std::vector<TcpConnectionEnds>& connections);

// The same for one connection.
bool peerRunsAsThisUser(const TcpConnectionEnds& connection);

} // namespace vl
