#include "system/SingleInstanceService.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "core/utils/AppPaths.h"
#include "platform/ConnectionOwner.h"
#include "support/AtomicFile.h"
#include "support/JsonWriter.h"
#include "support/Latch.h"

namespace vl {

using namespace std::chrono_literals;

namespace {

constexpr int portAttempts = 15;
constexpr Duration portPause = 50ms;
constexpr Duration replyWait = 2s;

// Our own side of a connection: its signals are cut before it goes, so nothing reaches the
// coroutine frame that connected them after the frame has ended.
struct SocketDisposer {
    void operator()(QTcpSocket* socket) const {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
};

struct InstanceAddress {
    int port = 0;
    QString token;
};

// One attempt at reading the running instance's address. Anything short of a positive integer
// port means "not yet": the instance may still be between taking the lock and writing the file.
std::optional<InstanceAddress> readInstanceAddress(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = QString(utf8(bytes)).trimmed();
    if (utf8.hasError() || text.isEmpty()) {
        return std::nullopt;
    }
    const Json json = parseJson(text.toUtf8());
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    const auto port = json.find("port");
    if (port == json.end() || !port->is_number_integer()) {
        return std::nullopt;
    }
    // Positive numbers parse as unsigned; zero and negative ones are no port.
    if (!port->is_number_unsigned() || port->get<Json::number_unsigned_t>() == 0) {
        return std::nullopt;
    }
    InstanceAddress address;
    // Beyond the port range it is still "a port": the connection to it fails.
    address.port =
        static_cast<int>(std::min<Json::number_unsigned_t>(port->get<Json::number_unsigned_t>(), 65536));
    const auto token = json.find("token");
    if (token != json.end() && token->is_string()) {
        address.token = QString::fromStdString(token->get<std::string>());
    }
    return address;
}

QByteArray requestLine(const QStringList& args, const QString& token) {
    Json request = Json::object();
    request["action"] = "show";
    request["args"] = Json::array();
    for (const QString& arg : args) {
        request["args"].push_back(arg.toStdString());
    }
    request["token"] = token.toStdString();
    return writeJson(request) + '\n';
}

QByteArray replyLine(bool ok) {
    Json reply = Json::object();
    reply["status"] = ok ? "ok" : "error";
    return writeJson(reply) + '\n';
}

// The text a JSON value stands for in a request: strings as they are, anything else (numbers
// above all) as its JSON text.
QString textForm(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

// Compares in time that does not depend on where the first difference lies.
bool sameToken(const QByteArray& given, const QByteArray& expected) {
    if (given.size() != expected.size() || expected.isEmpty()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return diff == 0;
}

// Serves one request line; gives whether the answer is "ok".
bool serveRequest(const QByteArray& line, const QByteArray& token,
                  const SingleInstanceService::ActivateCallback& onActivate) {
    const Json request = parseJson(line);
    if (request.is_discarded() || !request.is_object()) {
        return false;
    }
    const auto given = request.find("token");
    if (given == request.end() || !given->is_string() ||
        !sameToken(QByteArray::fromStdString(given->get<std::string>()), token)) {
        return false;
    }
    const auto action = request.find("action");
    const QString actionText =
        action == request.end() || action->is_null() ? QStringLiteral("show") : textForm(*action);
    QStringList args;
    const auto list = request.find("args");
    if (list != request.end() && list->is_array()) {
        for (const Json& element : *list) {
            args << textForm(element);
        }
    }
    if (actionText != QStringLiteral("show")) {
        return true;
    }
    try {
        onActivate(args);
    } catch (...) {
        return false;
    }
    return true;
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)QString(utf8(bytes));
    return !utf8.hasError();
}

// What a connection has received and not yet served.
struct ClientLines {
    QByteArray pending;
    // Fed everything as it arrives, so a bad byte closes the connection before its line ends.
    QStringDecoder utf8{QStringDecoder::Utf8};
    bool skipLineFeed = false; // the last line ended in CR; a LF right after belongs to it
    bool closed = false;
    std::unique_ptr<Timer> deadline;
};

// A starting instance sends one short line and waits a moment for the answer; nobody else has
// business holding connections open, so idle ones and a crowd of them are cut off.
constexpr Duration clientDeadline = std::chrono::seconds(5);
constexpr int maxClients = 16;

// The connection as our end sees it; none for one that is no longer IPv4 on both ends (gone).
std::optional<TcpConnectionEnds> endsOf(const QTcpSocket& socket) {
    bool localIsIpv4 = false;
    bool peerIsIpv4 = false;
    TcpConnectionEnds ends;
    ends.localAddress = socket.localAddress().toIPv4Address(&localIsIpv4);
    ends.localPort = socket.localPort();
    ends.peerAddress = socket.peerAddress().toIPv4Address(&peerIsIpv4);
    ends.peerPort = socket.peerPort();
    if (!localIsIpv4 || !peerIsIpv4) {
        return std::nullopt;
    }
    return ends;
}

} // namespace

SingleInstanceService::SingleInstanceService(QString dataDir, Clock& clock)
    : dataDir(std::move(dataDir))
    , _clock(clock) {}

SingleInstanceService::~SingleInstanceService() = default;

SingleInstanceService& SingleInstanceService::instance() {
    static SingleInstanceService service(AppPaths::dataDir(), Clock::system());
    return service;
}

QCoro::Task<bool> SingleInstanceService::acquire(QStringList args, ActivateCallback onActivate) {
    // Whatever goes wrong before we know another instance holds the lock leaves the program
    // running unguarded: refusing to start over a broken data folder would help nobody.
    if (!QDir().mkpath(dataDir)) {
        co_return true;
    }
    infoFile = joinPath(dataDir, QStringLiteral("instance.json"));
    std::unique_ptr<FileLock> held;
    try {
        held = tryLockFile(joinPath(dataDir, QStringLiteral("app.lock")));
    } catch (...) {
        // Not ours to clean up: another instance may hold the lock and own "instance.json".
        infoFile.reset();
        co_return true;
    }
    if (!held) {
        co_await _notifyExistingInstance(*infoFile, std::move(args));
        co_return false;
    }
    lock = std::move(held);

    try {
        // Set before the listener exists, so no connection is ever served without it.
        quint32 random[4];
        QRandomGenerator::system()->fillRange(random);
        _token = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
        server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("listen");
        }
        // Connections are taken on a zero timer, not as they come: Qt's listener goes on
        // accepting for as long as connections keep arriving, and someone who opens again at
        // once whatever we close would never let it stop. This way one batch (the listener's
        // pending connections, 30 at most) is taken per turn of the loop, and the rest of the
        // program, its timers above all, still gets its turns.
        auto* take = new QTimer(server.get());
        take->setSingleShot(true);
        take->setInterval(0);
        connect(server.get(), &QTcpServer::newConnection, take, qOverload<>(&QTimer::start));
        connect(take, &QTimer::timeout, this, [this, onActivate] {
            std::vector<QTcpSocket*> sockets;
            // Only sockets that still have ends are looked up: a gone one's could never be
            // found, and would make every reading of the tables look again for it.
            std::vector<TcpConnectionEnds> ends;
            std::vector<std::optional<std::size_t>> lookup; // each socket's place in ends
            while (QTcpSocket* socket = server->nextPendingConnection()) {
                const std::optional<TcpConnectionEnds> socketEnds = endsOf(*socket);
                sockets.push_back(socket);
                lookup.push_back(socketEnds ? std::optional<std::size_t>(ends.size()) : std::nullopt);
                if (socketEnds) {
                    ends.push_back(*socketEnds);
                }
            }
            // Any local user can reach our port; only our own user's processes have business
            // there. Another user's connections go at once and never take one of the places,
            // so however many they hold open, our own user's next start still gets through. A
            // peer whose socket is no longer to be found has closed it: a start that stopped
            // waiting for us while the loop was busy, whose request may still wait in our
            // buffer. Its end has already arrived, so it cannot hold a place.
            const std::vector<PeerOwner> owners = peerOwners(ends);
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if (lookup[i] && owners[*lookup[i]] == PeerOwner::OtherUser) {
                    sockets[i]->abort();
                    sockets[i]->deleteLater();
                    continue;
                }
                _handleClient(sockets[i], onActivate);
            }
        });

        Json info = Json::object();
        info["port"] = server->serverPort();
        info["pid"] = QCoreApplication::applicationPid();
        info["token"] = _token.toStdString();
        // The token is what lets a start drive our window, so only the owner may read it.
        writeFileAtomic(*infoFile, writeJson(info), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (...) {
        _releaseNow();
    }
    co_return true;
}

QCoro::Task<void> SingleInstanceService::release() {
    _releaseNow();
    co_return;
}

void SingleInstanceService::_releaseNow() {
    if (server) {
        server->close();
        server.reset();
    }
    if (infoFile && QFile::exists(*infoFile)) {
        QFile::remove(*infoFile);
    }
    lock.reset();
    _token.clear();
}

QCoro::Task<bool> SingleInstanceService::_notifyExistingInstance(QString infoFile, QStringList args) {
    std::optional<InstanceAddress> address;
    for (int attempt = 0; attempt < portAttempts && !address; ++attempt) {
        address = readInstanceAddress(infoFile);
        if (!address) {
            co_await _clock.sleep(portPause);
        }
    }
    if (!address || address->port > 65535) {
        co_return false;
    }

    std::unique_ptr<QTcpSocket, SocketDisposer> socket(new QTcpSocket);
    Latch settled;
    connect(socket.get(), &QTcpSocket::connected, [&settled] { settled.open(); });
    connect(socket.get(), &QTcpSocket::errorOccurred, [&settled] { settled.open(); });
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(address->port));
    co_await settled.wait();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        co_return false;
    }

    // What the instance answers does not matter, only that it answered, failed or hung up.
    Latch answered;
    connect(socket.get(), &QTcpSocket::readyRead, [&answered, s = socket.get()] {
        if (s->canReadLine()) {
            answered.open();
        }
    });
    connect(socket.get(), &QTcpSocket::disconnected, [&answered] { answered.open(); });
    connect(socket.get(), &QTcpSocket::errorOccurred, [&answered] { answered.open(); });
    if (socket->write(requestLine(args, address->token)) < 0) {
        co_return false;
    }
    socket->flush();
    // An instance too busy to answer within the wait still got the request.
    const auto timer = _clock.singleShot(replyWait, [&answered] { answered.open(); });
    co_await answered.wait();
    co_return true;
}

void SingleInstanceService::_handleClient(QTcpSocket* socket, ActivateCallback onActivate) {
    if (*_clients >= maxClients) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++*_clients;
    connect(socket, &QObject::destroyed, [clients = _clients] { --*clients; });
    auto lines = std::make_shared<ClientLines>();
    const QByteArray token = _token;
    const auto serve = [socket, token, onActivate](const QByteArray& line) {
        const bool ok = serveRequest(line, token, onActivate);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(replyLine(ok));
        }
    };
    const auto breakOff = [socket, lines] {
        lines->closed = true;
        socket->abort();
    };
    const auto drain = [socket, lines, serve, breakOff](bool atEnd) {
        if (lines->closed) {
            return;
        }
        const QByteArray chunk = socket->isReadable() ? socket->readAll() : QByteArray();
        (void)QString(lines->utf8(chunk));
        if (lines->utf8.hasError()) {
            breakOff();
            return;
        }
        lines->pending += chunk;
        for (;;) {
            if (lines->skipLineFeed && !lines->pending.isEmpty()) {
                if (lines->pending.front() == '\n') {
                    lines->pending.remove(0, 1);
                }
                lines->skipLineFeed = false;
            }
            qsizetype end = -1;
            for (qsizetype i = 0; i < lines->pending.size(); ++i) {
                if (lines->pending[i] == '\n' || lines->pending[i] == '\r') {
                    end = i;
                    break;
                }
            }
            if (end < 0 || end > SingleInstanceService::maxLineBytes) {
                break;
            }
            const QByteArray line = lines->pending.left(end);
            lines->skipLineFeed = lines->pending[end] == '\r';
            lines->pending.remove(0, end + 1);
            serve(line);
            if (lines->closed) {
                return;
            }
        }
        // No line may grow without bound in our memory.
        if (lines->pending.size() > SingleInstanceService::maxLineBytes) {
            breakOff();
            return;
        }
        if (atEnd && !lines->pending.isEmpty()) {
            const QByteArray last = std::exchange(lines->pending, {});
            if (!isValidUtf8(last)) {
                lines->closed = true;
                return;
            }
            serve(last);
        }
    };
    const auto finish = [socket, drain] {
        drain(true);
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::readyRead, socket, [drain] { drain(false); });
    connect(socket, &QTcpSocket::disconnected, socket, finish);
    // Whatever it sent by then, the connection has had its time.
    lines->deadline = _clock.singleShot(
        clientDeadline, [socket = QPointer<QTcpSocket>(socket), weak = std::weak_ptr<ClientLines>(lines)] {
            if (const auto held = weak.lock()) {
                held->closed = true;
            }
            if (socket) {
                socket->abort();
            }
        });
    // The connection waited a turn of the loop before it was taken: what came meanwhile, its end
    // too, has no signal left to announce it.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        finish();
    } else if (socket->bytesAvailable() > 0) {
        drain(false);
    }
}

} // namespace vl
