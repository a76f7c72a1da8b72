// The activation port of the running instance, over real loopback: any bytes a local process
// sends are served or refused, and the instance keeps serving. "@TOKEN@" in an input stands for
// the instance's token, so inputs can get past the token check.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "FuzzKit.h"
#include "core/utils/AppPaths.h"
#include "support/JsonWriter.h"
#include "system/SingleInstanceService.h"

using namespace vl;
using namespace std::chrono_literals;

namespace {

SingleInstanceService* service = nullptr;
quint16 port = 0;
QByteArray token;

// Runs the event loop until the condition holds; a peer that never gets there is a hang.
void pumpUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(10s);
    while (!condition()) {
        if (deadline.hasExpired()) {
            fuzz::fail("the instance did not finish with a connection");
        }
        fuzz::pumpEvents();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    service = new SingleInstanceService(AppPaths::dataDir(), Clock::system());
    const bool first = fuzz::run(service->acquire({}, [](const QStringList& args) {
        // A callback that fails is answered "error"; the instance goes on.
        if (args.contains(QStringLiteral("fail"))) {
            throw std::runtime_error("activation failed");
        }
    }));
    if (!first || !service->server) {
        fuzz::fail("the instance did not start listening");
    }
    port = service->server->serverPort();
    const Json info = decodeJson(fuzz::readFile(*service->infoFile));
    token = QByteArray::fromStdString(info.at("token").get<std::string>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bytes.replace("@TOKEN@", token);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || socket.error() != -1; });
    if (socket.state() != QAbstractSocket::ConnectedState) {
        fuzz::fail("the instance refused a connection");
    }
    // The instance has taken the connection once its side exists and the listener holds nothing
    // more: it is then looked at as one of our own user's, before this end can go.
    QTcpServer* server = service->server.get();
    pumpUntil(
        [&] { return !server->findChildren<QTcpSocket*>().isEmpty() && !server->hasPendingConnections(); });
    socket.write(bytes);
    pumpUntil(
        [&] { return socket.bytesToWrite() == 0 || socket.state() != QAbstractSocket::ConnectedState; });
    socket.disconnectFromHost();
    pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    // Served, refused or dropped: either way the instance lets go of the connection.
    pumpUntil([&] { return server->findChildren<QTcpSocket*>().isEmpty(); });
    return 0;
}
