#pragma once

#include <cstdint>

namespace vl::win {

// Whether the socket at the other end of an IPv4 TCP connection on this machine belongs to a
// process of the user this process runs as. The connection is given as our end sees it,
// addresses and ports in host order. False whenever the owner cannot be found: the other end is
// gone or on another machine, or the process behind it will not let us see its user.
bool peerRunsAsThisUser(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t peerAddress,
                        std::uint16_t peerPort);

// The process that owns the IPv4 TCP socket whose local end is (localAddress, localPort) and
// whose remote end is (remoteAddress, remotePort), host order; 0 when the table has no such
// socket or names no owner.
unsigned long tcpSocketOwner(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
                             std::uint16_t remotePort);

// Whether the process runs as the user this process runs as; false when it cannot be opened.
bool processRunsAsThisUser(unsigned long processId);

} // namespace vl::win
