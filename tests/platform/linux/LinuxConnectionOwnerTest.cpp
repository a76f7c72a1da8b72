/*
 * Tests peerOwners, which takes the ends of loopback TCP connections and answers, in the same
 * order, whether the process at the far end runs as this user, as another user, or is unknown.
 * Listener and OwnConnection build real connections of this process to itself with Qt sockets, and
 * endsOf turns one socket's view into TcpConnectionEnds as IPv4 numbers, the form the queries
 * take. Rows with one field changed, closed peers, an IPv6 client and a connection held by another
 * user's process cover the other answers.
 */
#include "platform/ConnectionOwner.h"

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Local is this socket's own end and peer the far end, so for the listener's socket and the
// client's the two swap.
TcpConnectionEnds endsOf(const QTcpSocket& socket) {
    TcpConnectionEnds ends;
    ends.localAddress = socket.localAddress().toIPv4Address();
    ends.localPort = socket.localPort();
    ends.peerAddress = socket.peerAddress().toIPv4Address();
    ends.peerPort = socket.peerPort();
    return ends;
}

// Asks about one connection alone and reads its single answer.
bool peerRunsAsThisUser(const TcpConnectionEnds& ends) {
    return peerOwners({ends}).front() == PeerOwner::ThisUser;
}

// A loopback listener and the connections it takes.
class Listener {
public:
    // Port 0 lets the system pick a free port, read back through port().
    Listener() { _server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _server.serverPort(); }
    // The next connection it takes, or nullptr when none comes.
    QTcpSocket* next() {
        // The wait turns the event loop, which the server needs in order to accept the connection.
        test::runUntil([this] { return _server.hasPendingConnections(); }, 20s);
        return _server.nextPendingConnection();
    }

private:
    QTcpServer _server;
};

// A connection of this process to itself: the client's end and the end the listener took.
struct OwnConnection {
    // Waits until the client is connected before taking the server's side, so both ends exist once
    // the constructor returns.
    OwnConnection() {
        client.connectToHost(QHostAddress::LocalHost, listener.port());
        test::runUntil([this] { return client.state() == QAbstractSocket::ConnectedState; });
        taken = listener.next();
    }
    Listener listener;
    QTcpSocket client;
    QTcpSocket* taken = nullptr;
};

TEST(LinuxConnectionOwner, OurOwnConnectionsRunAsThisUserFromEitherEnd) {
    OwnConnection connection;
    ASSERT_NE(connection.taken, nullptr);

    EXPECT_TRUE(peerRunsAsThisUser(endsOf(*connection.taken)));
    EXPECT_TRUE(peerRunsAsThisUser(endsOf(connection.client)));
}

TEST(LinuxConnectionOwner, IpSixSocketThroughAMappedAddressIsFoundToo) {
    Listener listener;
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        close(*f);
        delete f;
    });
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(listener.port());
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QTcpSocket* taken = listener.next();
    ASSERT_NE(taken, nullptr);

    // Only the listener's view is queried, where the peer is the IPv6 socket.
    EXPECT_TRUE(peerRunsAsThisUser(endsOf(*taken)));
}

TEST(LinuxConnectionOwner, ConnectionNobodyHasHasNoOwner) {
    OwnConnection connection;
    ASSERT_NE(connection.taken, nullptr);
    const TcpConnectionEnds ends = endsOf(connection.client);
    // Each row differs from the live connection in one field, or is all zeros, so no socket
    // matches it.
    const struct {
        const char* name;
        TcpConnectionEnds ends;
    } rows[] = {
        {"another peer port",
         {ends.localAddress, ends.localPort, ends.peerAddress, quint16(ends.peerPort + 1)}},
        {"another peer address", {ends.localAddress, ends.localPort, ends.peerAddress + 1, ends.peerPort}},
        {"nothing at all", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(peerRunsAsThisUser(row.ends));
    }
    // One reading of the tables answers for a whole list, in its order.
    EXPECT_EQ(peerOwners({rows[0].ends, ends, rows[1].ends, endsOf(*connection.taken)}),
              (std::vector<PeerOwner>{PeerOwner::Unknown, PeerOwner::ThisUser, PeerOwner::Unknown,
                                      PeerOwner::ThisUser}));
}

// The kernel lists a socket its process has closed as root's, whoever made it; one closed in
// order lingers in the table until our end closes too, one reset is gone at once.
TEST(LinuxConnectionOwner, PeerThatClosedItsSocketHasNoOwner) {
    const struct {
        const char* name;
        void (*close)(QTcpSocket&);
    } rows[] = {
        {"reset", [](QTcpSocket& s) { s.abort(); }},
        {"closed in order", [](QTcpSocket& s) { s.close(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OwnConnection connection;
        ASSERT_NE(connection.taken, nullptr);
        const TcpConnectionEnds ends = endsOf(*connection.taken);
        // The live connection must first be found, so a false answer afterwards comes from the
        // close.
        ASSERT_TRUE(peerRunsAsThisUser(ends));

        row.close(connection.client);
        // Both ways of closing leave the client unconnected at once.
        ASSERT_EQ(connection.client.state(), QAbstractSocket::UnconnectedState);

        EXPECT_FALSE(peerRunsAsThisUser(ends));
        // Unknown, not OtherUser, although the kernel then lists the socket as root's.
        EXPECT_EQ(peerOwners({ends}), std::vector<PeerOwner>{PeerOwner::Unknown});
    }
}

TEST(LinuxConnectionOwner, AnotherUsersConnectionDoesNotRunAsThisUser) {
    // setpriv can switch to another user only when run as root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a process as another user (setpriv) needs root";
    }
    Listener listener;
    QProcess holder;
    // VL_CONNECTION_HOLDER runs under another user and group with no supplementary groups, given
    // the listener's port and "1".
    holder.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups"), QStringLiteral(VL_CONNECTION_HOLDER),
                  QString::number(listener.port()), QStringLiteral("1")});
    QTcpSocket* taken = listener.next();
    ASSERT_NE(taken, nullptr) << holder.readAllStandardError().toStdString();

    EXPECT_FALSE(peerRunsAsThisUser(endsOf(*taken)));
    // A known owner who is not this user is the only case that yields OtherUser.
    EXPECT_EQ(peerOwners({endsOf(*taken)}), std::vector<PeerOwner>{PeerOwner::OtherUser});

    // Terminate and then wait, so the holder does not outlive the test.
    holder.terminate();
    EXPECT_TRUE(test::runUntil([&] { return holder.state() == QProcess::NotRunning; }, 20s));
}

} // namespace
} // namespace vl
