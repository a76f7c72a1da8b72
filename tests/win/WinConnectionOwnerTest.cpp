#include "platform/win/WinConnectionOwner.h"

#include <cstdlib>
#include <string>

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include "ThisProgramAgain.h"

namespace vl::win {
namespace {

constexpr const wchar_t* childPortVariable = L"VL_LANE_CONNECT_PORT";

// Winsock for the length of a test.
struct Winsock {
    Winsock() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

struct Socket {
    explicit Socket(SOCKET s = INVALID_SOCKET)
        : handle(s) {}
    ~Socket() {
        if (handle != INVALID_SOCKET) {
            closesocket(handle);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET handle;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listener on 127.0.0.1 with a port of the system's choice.
struct Listener {
    Listener() {
        sockaddr_in address = loopback(0);
        bind(socket.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(socket.handle, 8);
        int length = sizeof address;
        getsockname(socket.handle, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    Socket socket{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    std::uint16_t port = 0;
};

using Ends = TcpEnds;

Ends endsOf(SOCKET s) {
    sockaddr_in local{};
    sockaddr_in peer{};
    int length = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof peer;
    getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length);
    return {ntohl(local.sin_addr.s_addr), ntohs(local.sin_port), ntohl(peer.sin_addr.s_addr),
            ntohs(peer.sin_port)};
}

bool peerOf(const Ends& ends) {
    return peerOwners({ends}).front() == PeerOwner::ThisUser;
}

// A connection of this process to itself: the client's end and the end the listener took.
struct OwnConnection {
    OwnConnection() {
        const sockaddr_in address = loopback(listener.port);
        if (connect(client.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            taken.handle = accept(listener.socket.handle, nullptr, nullptr);
        }
    }
    Listener listener;
    Socket client{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    Socket taken;
};

// Started as the second process, this program connects to the port it is given, before any test
// runs, and ends when the other side closes the connection (its read is what lets Wine name it
// as the socket's owner, see below).
const bool childDone = [] {
    wchar_t port[16] = {};
    if (GetEnvironmentVariableW(childPortVariable, port, 16) == 0) {
        return false;
    }
    Winsock winsock;
    Socket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopback(static_cast<std::uint16_t>(std::wcstoul(port, nullptr, 10)));
    if (connect(client.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::exit(1);
    }
    // Waits for the other side to close, which also ends this wait if it never does.
    DWORD limit = 60000;
    setsockopt(client.handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    char byte = 0;
    recv(client.handle, &byte, 1, 0);
    std::exit(0);
}();

// The guard asks about the end that connected. Wine names no owner for an accepted socket
// (Windows does), so the test asks about that end only.
TEST(WinConnectionOwner, OurOwnConnectionRunsAsThisUser) {
    Winsock winsock;
    OwnConnection connection;
    const SOCKET client = connection.client.handle;
    const SOCKET taken = connection.taken.handle;
    ASSERT_NE(taken, INVALID_SOCKET);
    // Wine names a socket's owner only once its process has moved data through it; Windows
    // names it from the start.
    char byte = 'x';
    ASSERT_EQ(send(client, &byte, 1, 0), 1);
    ASSERT_EQ(recv(taken, &byte, 1, 0), 1);
    ASSERT_EQ(send(taken, &byte, 1, 0), 1);
    ASSERT_EQ(recv(client, &byte, 1, 0), 1);
    const Ends ends = endsOf(taken);

    EXPECT_EQ(tcpSocketOwner(ends.peerAddress, ends.peerPort, ends.localAddress, ends.localPort),
              GetCurrentProcessId());
    EXPECT_TRUE(peerOf(ends));
}

TEST(WinConnectionOwner, ConnectionNobodyHasHasNoOwner) {
    Winsock winsock;
    OwnConnection connection;
    ASSERT_NE(connection.taken.handle, INVALID_SOCKET);
    const Ends ends = endsOf(connection.client.handle);
    const struct {
        const char* name;
        Ends ends;
    } rows[] = {
        {"another peer port",
         {ends.localAddress, ends.localPort, ends.peerAddress, std::uint16_t(ends.peerPort + 1)}},
        {"another peer address", {ends.localAddress, ends.localPort, ends.peerAddress + 1, ends.peerPort}},
        {"nothing at all", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tcpSocketOwner(row.ends.peerAddress, row.ends.peerPort, row.ends.localAddress,
                                 row.ends.localPort),
                  0u);
        EXPECT_FALSE(peerOf(row.ends));
        EXPECT_EQ(peerOwners({row.ends}).front(), PeerOwner::Unknown);
    }
}

TEST(WinConnectionOwner, ConnectionFromAnotherProcessOfOursIsFoundByItsProcess) {
    Winsock winsock;
    Listener listener;
    const PROCESS_INFORMATION process =
        startThisProgramAgain(childPortVariable, std::to_wstring(listener.port));
    ASSERT_TRUE(process.hProcess) << GetLastError();

    {
        Socket taken(accept(listener.socket.handle, nullptr, nullptr));
        ASSERT_NE(taken.handle, INVALID_SOCKET);
        const Ends ends = endsOf(taken.handle);

        EXPECT_EQ(tcpSocketOwner(ends.peerAddress, ends.peerPort, ends.localAddress, ends.localPort),
                  process.dwProcessId);
        EXPECT_TRUE(peerOf(ends));
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST(WinConnectionOwner, ProcessThatCannotBeOpenedDoesNotRunAsThisUser) {
    EXPECT_TRUE(processRunsAsThisUser(GetCurrentProcessId()));
    EXPECT_FALSE(processRunsAsThisUser(0));
    // Process ids are multiples of four; this one is never given.
    EXPECT_FALSE(processRunsAsThisUser(0xfffffffeul));
}

} // namespace
} // namespace vl::win
