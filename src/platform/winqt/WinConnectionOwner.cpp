#include "platform/ConnectionOwner.h"

#include "platform/win/WinConnectionOwner.h"

namespace vl {

std::vector<bool> peersRunAsThisUser(const std::vector<TcpConnectionEnds>& connections) {
    std::vector<win::TcpEnds> ends;
    for (const TcpConnectionEnds& c : connections) {
        ends.push_back({c.localAddress, c.localPort, c.peerAddress, c.peerPort});
    }
    return win::peersRunAsThisUser(ends);
}

} // namespace vl
