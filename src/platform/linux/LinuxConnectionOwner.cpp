#include "platform/ConnectionOwner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

namespace vl {

namespace {

// An end of a connection as the kernel's tables name it; IPv4 in its IPv6-mapped form, so the
// tables of both families compare alike.
struct Endpoint {
    std::array<unsigned char, 16> address{};
    quint16 port = 0;
    bool operator==(const Endpoint&) const = default;
};

Endpoint mapped(quint32 address, quint16 port) {
    Endpoint end;
    end.address[10] = 0xff;
    end.address[11] = 0xff;
    for (int i = 0; i < 4; ++i) {
        end.address[12 + i] = static_cast<unsigned char>(address >> (24 - 8 * i));
    }
    end.port = port;
    return end;
}

// Reads a hexadecimal number that fills the whole view.
std::optional<quint32> hexNumber(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 8) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<quint32>(digit);
    }
    return value;
}

// "0100007F:1F90": procfs prints an address as the 32-bit words it holds in memory, each in
// hex, and the port in host order.
std::optional<Endpoint> parseEndpoint(QByteArrayView text) {
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32) {
        return std::nullopt;
    }
    const std::optional<quint32> port = hexNumber(text.sliced(colon + 1));
    if (!port || *port > 0xffff) {
        return std::nullopt;
    }
    Endpoint end;
    end.port = static_cast<quint16>(*port);
    if (colon == 8) {
        end = mapped(0, end.port);
    }
    unsigned char* const bytes = end.address.data() + (colon == 8 ? 12 : 0);
    for (qsizetype i = 0; i < colon / 8; ++i) {
        const std::optional<quint32> word = hexNumber(text.sliced(8 * i, 8));
        if (!word) {
            return std::nullopt;
        }
        std::memcpy(bytes + 4 * i, &*word, sizeof *word);
    }
    return end;
}

// The fields of one line of a table, separated by runs of spaces.
class Fields {
public:
    explicit Fields(QByteArrayView line)
        : _rest(line) {}
    QByteArrayView next() {
        while (!_rest.isEmpty() && _rest.front() == ' ') {
            _rest = _rest.sliced(1);
        }
        qsizetype length = 0;
        while (length < _rest.size() && _rest[length] != ' ') {
            ++length;
        }
        const QByteArrayView field = _rest.first(length);
        _rest = _rest.sliced(length);
        return field;
    }

private:
    QByteArrayView _rest;
};

// The socket a connection's peer has: our remote end is its local one, and the other way round.
struct PeerSocket {
    Endpoint local;
    Endpoint remote;
    std::optional<uint> owner;
};

// Fills in the owners of the sockets that one reading of the kernel's tables shows. A table can
// hold many thousand lines (every connection of the machine, closed ones waiting out TIME_WAIT
// too), so it is walked in place, once for all the sockets asked about.
void readOwners(std::vector<PeerSocket>& sockets) {
    // An IPv6 socket reaches an IPv4 listener through a mapped address and is listed in tcp6.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const auto missing = [&sockets] {
            return std::any_of(sockets.begin(), sockets.end(), [](const PeerSocket& s) { return !s.owner; });
        };
        if (!missing()) {
            return;
        }
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = file.readAll();
        QByteArrayView rest(text);
        while (!rest.isEmpty()) {
            const qsizetype lineEnd = rest.indexOf('\n');
            const QByteArrayView line = lineEnd < 0 ? rest : rest.first(lineEnd);
            rest = lineEnd < 0 ? QByteArrayView() : rest.sliced(lineEnd + 1);
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
            // inode ...
            Fields fields(line);
            fields.next();
            const std::optional<Endpoint> local = parseEndpoint(fields.next());
            const std::optional<Endpoint> remote = parseEndpoint(fields.next());
            const auto socket = std::find_if(sockets.begin(), sockets.end(), [&](const PeerSocket& s) {
                return !s.owner && local == s.local && remote == s.remote;
            });
            if (socket == sockets.end()) {
                continue;
            }
            for (int skipped = 0; skipped < 4; ++skipped) {
                fields.next();
            }
            bool uidOk = false;
            const uint uid = fields.next().toUInt(&uidOk);
            fields.next();
            // A socket its process has closed (a connection waiting out TIME_WAIT too) has no
            // inode and is listed as root's, whoever made it: nobody can be said to own it.
            bool inodeOk = false;
            const qulonglong inode = fields.next().toULongLong(&inodeOk);
            if (uidOk && inodeOk && inode != 0) {
                socket->owner = uid;
            }
        }
    }
}

} // namespace

std::vector<PeerOwner> peerOwners(const std::vector<TcpConnectionEnds>& connections) {
    std::vector<PeerSocket> sockets;
    for (const TcpConnectionEnds& connection : connections) {
        sockets.push_back({mapped(connection.peerAddress, connection.peerPort),
                           mapped(connection.localAddress, connection.localPort), std::nullopt});
    }
    // The kernel hands the tables out a page at a time and a connection that comes or goes
    // meanwhile can shift one out of sight, so one that is not found is looked for again.
    constexpr int readings = 3;
    for (int reading = 0; reading < readings; ++reading) {
        readOwners(sockets);
    }
    std::vector<PeerOwner> owners;
    for (const PeerSocket& socket : sockets) {
        owners.push_back(!socket.owner                                   ? PeerOwner::Unknown
                         : *socket.owner == static_cast<uint>(geteuid()) ? PeerOwner::ThisUser
                                                                         : PeerOwner::OtherUser);
    }
    return owners;
}

} // namespace vl
