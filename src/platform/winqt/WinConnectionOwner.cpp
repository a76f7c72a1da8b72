/*
 * Answers the platform-neutral peerOwners by copying each connection's four ends into the Windows
 * back-end's form and mapping each of its answers back in order. Any answer other than ThisUser or
 * OtherUser becomes Unknown.
 */
#include "platform/ConnectionOwner.h"

#include "platform/win/WinConnectionOwner.h"

namespace vl {

std::vector<PeerOwner> peerOwners(const std::vector<TcpConnectionEnds>& connections) {
    std::vector<win::TcpEnds> ends;
    for (const TcpConnectionEnds& c : connections) {
        ends.push_back({c.localAddress, c.localPort, c.peerAddress, c.peerPort});
    }
    std::vector<PeerOwner> owners;
    for (const win::PeerOwner owner : win::peerOwners(ends)) {
        owners.push_back(owner == win::PeerOwner::ThisUser    ? PeerOwner::ThisUser
                         : owner == win::PeerOwner::OtherUser ? PeerOwner::OtherUser
                                                              : PeerOwner::Unknown);
    }
    return owners;
}

} // namespace vl
