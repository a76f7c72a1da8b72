/*
 * Asks, for a single connection, whether its peer runs as this user.
 */
#include "platform/ConnectionOwner.h"

namespace vl {

bool peerRunsAsThisUser(const TcpConnectionEnds& connection) {
    // Both OtherUser and Unknown give false.
    return peerOwners({connection}).front() == PeerOwner::ThisUser;
}

} // namespace vl
