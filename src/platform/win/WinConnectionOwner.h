#pragma once

#include <cstdint>
#include <vector>

namespace vl::win {

// One IPv4 TCP connection as our end sees it, addresses and ports in host order.
struct TcpEnds {
    std::uint32_t localAddress = 0;
    std::uint16_t localPort = 0;
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0;
};

// Who owns the socket at the other end of a connection.
enum class PeerOwner {
    ThisUser,
    // A process the table names that is not shown to run as this user, one that will not let us
    // see its user too.
    OtherUser,
    // The table names no process: the other end is gone or on another machine.
    Unknown,
};

// For each connection on this machine, who owns the socket at its other end; one reading of the
// TCP table serves the whole list.
std::vector<PeerOwner> peerOwners(const std::vector<TcpEnds>& connections);

// The process that owns the IPv4 TCP socket whose local end is (localAddress, localPort) and
// whose remote end is (remoteAddress, remotePort), host order; 0 when the table has no such
// socket or names no owner.
unsigned long tcpSocketOwner(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
                             std::uint16_t remotePort);

// Whether the process runs as the user this process runs as; false when it cannot be opened.
bool processRunsAsThisUser(unsigned long processId);

} // namespace vl::win
