#include "platform/ConnectionOwner.h"

namespace vl {

bool peerRunsAsThisUser(const TcpConnectionEnds& connection) {
    return peersRunAsThisUser({connection}).front();
}

} // namespace vl
