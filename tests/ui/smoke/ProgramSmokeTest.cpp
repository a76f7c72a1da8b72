#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "TestLayout.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

bool finished(QProcess& process, std::chrono::milliseconds limit = 60s) {
    return runUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
}

// Where a test build sends its usage events: loopback, port 9093. In the test's own network
// namespace that port is free, and whatever arrives there never left the machine.
class UsageEventSink : public QObject {
public:
    UsageEventSink() {
        _server.listen(QHostAddress::LocalHost, 9093);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _received += socket->readAll();
                    if (_received.contains("\r\n\r\n")) {
                        socket->write(
                            "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listening() const { return _server.isListening(); }
    bool gotEvent() const { return _received.contains("POST /api/event "); }

private:
    QTcpServer _server;
    QByteArray _received;
};

TEST(ProgramSmoke, AToolkitThatCannotStartEndsWithOneAndSaysSo) {
    TestLayout layout(QStringLiteral(VL_PROGRAM));
    QProcessEnvironment env = layout.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    // Were the arguments handed to Qt, it would take this platform and start.
    auto program = layout.start({"-platform", "offscreen"}, env);
    ASSERT_TRUE(finished(*program));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 1);
    EXPECT_TRUE(program->readAllStandardError().contains("Failed to create view controller.\n"));
}

// The state is what reads (and completes) the settings file and sends the start's usage event;
// neither may happen before a window is shown.
TEST(ProgramSmoke, LaterStartsHandOverAndOnlyAShownWindowMakesTheState) {
    UsageEventSink events;
    ASSERT_TRUE(events.listening()) << "port 9093 on loopback is taken";
    TestLayout layout(QStringLiteral(VL_PROGRAM));
    auto first = layout.start({"--tray"});
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(layout.dataFile("instance.json")); }, 60s));

    auto second = layout.start({"--tray"});
    ASSERT_TRUE(finished(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    processEvents(200ms);
    EXPECT_EQ(readFile(layout.dataFile("settings.toml")), TestLayout::initialSettings());
    EXPECT_FALSE(events.gotEvent());

    auto third = layout.start({});
    ASSERT_TRUE(finished(*third));
    EXPECT_EQ(third->exitCode(), 0);
    // The settings are completed with the tables they lack, and update checks stay off.
    EXPECT_TRUE(runUntil([&] { return readFile(layout.dataFile("settings.toml")).contains("[maps]"); }, 60s));
    EXPECT_TRUE(readFile(layout.dataFile("settings.toml")).startsWith(TestLayout::initialSettings()));
    EXPECT_TRUE(runUntil([&] { return events.gotEvent(); }, 60s))
        << "no usage event on loopback: configure the test build with -DVL_ANALYTICS_HOST=127.0.0.1";
    EXPECT_EQ(first->state(), QProcess::Running);

    first->kill();
    first->waitForFinished();
}

} // namespace
} // namespace vl::test
