#include "platform/win/WinConnectionOwner.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include <windows.h>
#include <winsock2.h>

#include <iphlpapi.h>

#include "platform/win/WinHandle.h"

namespace vl::win {

namespace {

// The table keeps addresses as they travel, and each port in the low two bytes of a DWORD, also
// as it travels.
std::uint32_t networkOrder(std::uint32_t address) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
        static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

DWORD networkPort(std::uint16_t port) {
    return static_cast<DWORD>(((port & 0xffu) << 8) | (port >> 8));
}

// The TOKEN_USER of a process's token, in a buffer that also holds the SID it points to.
std::vector<unsigned char> tokenUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    const Handle held(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

// The table's connections with the processes that own them; empty when it cannot be read.
std::vector<MIB_TCPROW_OWNER_PID> tcpTable() {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking for its size and reading it.
    for (int attempt = 0; attempt < 5 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR || buffer.size() < sizeof(MIB_TCPTABLE_OWNER_PID)) {
        return {};
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    const DWORD rows = table->dwNumEntries;
    if ((buffer.size() - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID) < rows) {
        return {};
    }
    return std::vector<MIB_TCPROW_OWNER_PID>(table->table, table->table + rows);
}

unsigned long ownerIn(const std::vector<MIB_TCPROW_OWNER_PID>& table, std::uint32_t localAddress,
                      std::uint16_t localPort, std::uint32_t remoteAddress, std::uint16_t remotePort) {
    for (const MIB_TCPROW_OWNER_PID& row : table) {
        // A connection in TIME_WAIT has no process left behind it.
        if (row.dwState == MIB_TCP_STATE_TIME_WAIT) {
            continue;
        }
        if (row.dwLocalAddr == networkOrder(localAddress) &&
            (row.dwLocalPort & 0xffff) == networkPort(localPort) &&
            row.dwRemoteAddr == networkOrder(remoteAddress) &&
            (row.dwRemotePort & 0xffff) == networkPort(remotePort)) {
            return row.dwOwningPid;
        }
    }
    return 0;
}

bool sameUser(const std::vector<unsigned char>& own, unsigned long processId) {
    if (processId == 0 || own.empty()) {
        return false;
    }
    if (processId == GetCurrentProcessId()) {
        return true;
    }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.get()) {
        return false;
    }
    const std::vector<unsigned char> theirs = tokenUser(process.get());
    if (theirs.empty()) {
        return false;
    }
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(own.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid) != FALSE;
}

} // namespace

unsigned long tcpSocketOwner(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
                             std::uint16_t remotePort) {
    return ownerIn(tcpTable(), localAddress, localPort, remoteAddress, remotePort);
}

bool processRunsAsThisUser(unsigned long processId) {
    return sameUser(tokenUser(GetCurrentProcess()), processId);
}

std::vector<PeerOwner> peerOwners(const std::vector<TcpEnds>& connections) {
    const std::vector<MIB_TCPROW_OWNER_PID> table = tcpTable();
    const std::vector<unsigned char> own = tokenUser(GetCurrentProcess());
    std::vector<PeerOwner> owners;
    for (const TcpEnds& c : connections) {
        // The peer's socket has our remote end as its local one, and the other way round.
        const unsigned long owner = ownerIn(table, c.peerAddress, c.peerPort, c.localAddress, c.localPort);
        owners.push_back(owner == 0             ? PeerOwner::Unknown
                         : sameUser(own, owner) ? PeerOwner::ThisUser
                                                : PeerOwner::OtherUser);
    }
    return owners;
}

} // namespace vl::win
