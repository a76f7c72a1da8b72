#include "platform/ConnectionOwner.h"

#include "platform/win/WinConnectionOwner.h"

namespace vl {

bool peerRunsAsThisUser(const TcpConnectionEnds& connection) {
    return win::peerRunsAsThisUser(connection.localAddress, connection.localPort, connection.peerAddress,
                                   connection.peerPort);
}

} // namespace vl
