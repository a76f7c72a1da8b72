/*
 * Tests the single-instance guard. A lock file in the data folder decides which start runs. The
 * running start writes port, pid and a 32-character token to instance.json and serves line-based
 * JSON requests on a local TCP port. A later start, in this process or a separate probe process,
 * reads that file, sends its arguments with the token and ends, and the running start passes them
 * to its activation callback. Each Start pairs a service with its own fake clock, advanced 50 ms
 * per poll, so pauses and reply waits pass in fake time.
 */
#include "system/SingleInstanceService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/FileLock.h"
#include "support/DeepJson.h"
#include "support/FakeClock.h"
#include "support/JsonWriter.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// One start of the program: its own guard object over the shared data folder, its own clock.
struct Start {
    // The service takes the clock by reference; clock is declared before service, so it is built
    // first.
    explicit Start(const QString& dataDir)
        : service(dataDir, clock) {}

    // Runs acquire to its end; the clock moves 50 ms per poll, so pauses and the reply wait
    // pass without real waiting.
    bool acquire(QStringList args = {}) {
        // The callback adds each handed-over argument list to activations. The 10 s is a real-time
        // bound on the whole acquire.
        return test::wait(service.acquire(std::move(args), [this](QStringList a) { activations << a; }), 10s,
                          [this] { clock.advance(50ms); });
    }

    test::FakeClock clock;
    SingleInstanceService service;
    // The argument lists this start received as the running instance, in the order they came.
    QList<QStringList> activations;
};

// A missing file gives a null Json, and text that does not parse gives parseJson's discarded
// value.
Json readInfo(const test::TempDataDir& dir) {
    QFile f(dir.file(QStringLiteral("instance.json")));
    if (!f.open(QIODevice::ReadOnly)) {
        return Json();
    }
    return parseJson(f.readAll());
}

bool lockIsFree(const test::TempDataDir& dir) {
    // tryLockFile yields null while another holder keeps the lock, so a non-null result means
    // nobody held it.
    return tryLockFile(dir.file(QStringLiteral("app.lock"))) != nullptr;
}

// A port nothing listens on any more.
quint16 closedPort() {
    // Port 0 lets the system choose; the port is read before close frees it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A plain client speaking the activation protocol line by line.
class Client {
public:
    explicit Client(quint16 port) {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        // Waits up to 5 s of real time for the connection to be established.
        test::runUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState; }, 5s);
    }
    void send(const QByteArray& bytes) {
        _socket.write(bytes);
        _socket.flush();
    }
    // The next reply line, or nothing when the other side closed the connection first.
    std::optional<QByteArray> reply() {
        test::runUntil(
            [this] { return _socket.canReadLine() || _socket.state() != QAbstractSocket::ConnectedState; },
            5s);
        if (!_socket.canReadLine()) {
            return std::nullopt;
        }
        // readLine keeps the line end, and chopped(1) removes its last byte.
        return _socket.readLine().chopped(1);
    }
    bool closedByPeer(std::chrono::milliseconds limit = 5s) {
        return test::runUntil([this] { return _socket.state() == QAbstractSocket::UnconnectedState; }, limit);
    }

private:
    QTcpSocket _socket;
};

QByteArray withToken(QByteArray line, const Json& info) {
    // Puts the running instance's token in place of TOKEN; the line is taken by value, so replace
    // edits a copy.
    return line.replace("TOKEN", QByteArray::fromStdString(info["token"].get<std::string>()));
}

TEST(SingleInstanceService, FirstStartCreatesTheFilesAndHoldsTheLock) {
    test::TempDataDir dir;
    // The data folder does not exist yet, so acquire must create it.
    ASSERT_FALSE(QDir(dir.dataDir()).exists());
    Start first(dir.dataDir());

    EXPECT_TRUE(first.acquire());

    const Json info = readInfo(dir);
    ASSERT_TRUE(info.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) {
        keys.push_back(key);
    }
    // The expected order is not alphabetical, so this pins the order in which the keys are
    // written.
    EXPECT_EQ(keys, (std::vector<std::string>{"port", "pid", "token"}));
    EXPECT_EQ(info["port"].get<int>(), first.service.server->serverPort());
    EXPECT_EQ(info["pid"].get<qint64>(), QCoreApplication::applicationPid());
    EXPECT_EQ(info["token"].get<std::string>().size(), 32u);
    EXPECT_FALSE(lockIsFree(dir));
    // The 0x0777 mask keeps the user, group and other bits and drops the owner ones; only user
    // read and write may remain.
    EXPECT_EQ(QFile::permissions(dir.file(QStringLiteral("instance.json"))) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("app.lock"))));
}

TEST(SingleInstanceService, LaterStartHandsOverItsArgumentsAndEnds) {
    // An empty list, one flag, and arguments with a blank, non-ASCII text, quotes and an empty
    // string must all arrive unchanged.
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("--tray")},
        {QStringLiteral("with blank"), QStringLiteral("\u00fc\u2603 \"q\""), QString()},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u'|').toStdString());
        test::TempDataDir dir;
        Start first(dir.dataDir());
        Start second(dir.dataDir());
        ASSERT_TRUE(first.acquire());

        // false tells this start that it handed over and should end.
        EXPECT_FALSE(second.acquire(args));

        ASSERT_TRUE(test::runUntil([&] { return !first.activations.isEmpty(); }));
        EXPECT_EQ(first.activations, QList<QStringList>{args});
        // After handing over, the later start keeps neither the lock nor a server.
        EXPECT_EQ(second.service.lock, nullptr);
        EXPECT_EQ(second.service.server, nullptr);
    }
}

TEST(SingleInstanceService, StartInAnotherProcessHandsOverAndRunsOnceTheGuardIsReleased) {
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    const auto runProbe = [&] {
        QProcess probe;
        // The probe is a separate program; it prints "handed over" or "acquired" depending on how
        // its acquire ended.
        probe.start(QStringLiteral(VL_INSTANCE_PROBE), {QStringLiteral("--tray"), QStringLiteral("a b")});
        EXPECT_TRUE(test::runUntil([&] { return probe.state() == QProcess::NotRunning; }, 20s));
        return probe.readAllStandardOutput();
    };

    EXPECT_EQ(runProbe(), "handed over\n");
    EXPECT_EQ(first.activations, (QList<QStringList>{{QStringLiteral("--tray"), QStringLiteral("a b")}}));

    // Once released, the lock is free, so a new process acquires instead of handing over.
    test::wait(first.service.release());
    EXPECT_EQ(runProbe(), "acquired\n");
}

// What an activation callback holds: a live count of its copies, a shared object and a guarded
// pointer, all three of which a copy destroyed once too often would spoil.
struct CallbackHold {
    // Each construction or copy adds one to live and each destruction takes one away, so live is
    // back to 0 only when every copy is gone.
    explicit CallbackHold(int& live, std::shared_ptr<int> shared, QObject* receiver)
        : live(&live)
        , shared(std::move(shared))
        , receiver(receiver) {
        ++*this->live;
    }
    CallbackHold(const CallbackHold& other)
        : live(other.live)
        , shared(other.shared)
        , receiver(other.receiver) {
        ++*live;
    }
    // Without assignment, copies come only from construction, so the count stays exact.
    CallbackHold& operator=(const CallbackHold&) = delete;
    ~CallbackHold() { --*live; }

    int* live;
    std::shared_ptr<int> shared;
    // QPointer becomes null once the receiver is destroyed, and the callback then records nothing.
    QPointer<QObject> receiver;
};

// Acquires from a coroutine, as the program's start does. The callback is named before the
// co_await: GCC 12 destroys a capturing lambda written inside a co_await expression twice.
QCoro::Task<bool> acquireFromACoroutine(SingleInstanceService& service, QStringList args, CallbackHold hold,
                                        QList<QStringList>& seen) {
    // hold is captured by value, so the lambda owns one more counted copy for as long as the
    // service keeps it.
    const auto onActivate = [hold, &seen](QStringList later) {
        if (hold.receiver) {
            seen << later;
        }
    };
    co_return co_await service.acquire(std::move(args), onActivate);
}

TEST(SingleInstanceService, CallbackWithOwningCapturesIsKeptAndDroppedOnceOnBothOutcomes) {
    test::TempDataDir dir;
    int live = 0;
    auto shared = std::make_shared<int>(7);
    QObject receiver;
    QList<QStringList> seen;
    QList<QStringList> seenByLater;
    {
        test::FakeClock firstClock;
        test::FakeClock laterClock;
        SingleInstanceService first(dir.dataDir(), firstClock);
        SingleInstanceService later(dir.dataDir(), laterClock);
        const auto step = [&] {
            firstClock.advance(50ms);
            laterClock.advance(50ms);
        };
        // step advances both clocks, because either service may be waiting on its own clock during
        // the same test::wait.
        ASSERT_TRUE(test::wait(acquireFromACoroutine(first, {}, CallbackHold(live, shared, &receiver), seen),
                               10s, step));
        // The running guard keeps the callback while it listens.
        EXPECT_GT(live, 0);
        // The later start's callback is never called, but its copies must still be released.
        EXPECT_FALSE(test::wait(acquireFromACoroutine(later, {QStringLiteral("--tray")},
                                                      CallbackHold(live, shared, &receiver), seenByLater),
                                10s, step));
        ASSERT_TRUE(test::runUntil([&] { return !seen.isEmpty(); }));
        EXPECT_EQ(seen, QList<QStringList>{{QStringLiteral("--tray")}});
        EXPECT_TRUE(seenByLater.isEmpty());
        // The release happens inside the scope, before the services and clocks are destroyed.
        test::wait(first.release());
    }
    // The connections' handlers go with the event loop's deferred deletes.
    ASSERT_TRUE(test::runUntil([&] { return live == 0; }));
    // A use count of 1 means every copy of the hold is gone, and 7 shows the shared value was
    // never changed.
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(*shared, 7);
}

struct RequestCase {
    const char* name;
    QByteArray line; // TOKEN stands for the running instance's token
    QByteArray reply;
    // The arguments the running instance should receive, or nothing when the line must not
    // activate it.
    std::optional<QStringList> activation;
};

TEST(SingleInstanceService, ServesEveryRequestLineOnOneConnection) {
    // All cases run in order on one connection, so the valid last line shows that the error
    // replies did not close it. \n, \r\n and a lone \r each end a line. Numbers in args arrive as
    // their decimal text, and args that is not an array counts as no arguments.
    const QList<RequestCase> cases = {
        {"show with no arguments",
         R"({"action":"show","args":[],"token":"TOKEN"})"
         "\n",
         R"({"status":"ok"})", QStringList{}},
        {"missing action is show",
         R"({"args":["--tray"],"token":"TOKEN"})"
         "\n",
         R"({"status":"ok"})", QStringList{QStringLiteral("--tray")}},
        {"null action is show",
         R"({"action":null,"args":["a"],"token":"TOKEN"})"
         "\r\n",
         R"({"status":"ok"})", QStringList{QStringLiteral("a")}},
        {"other action does nothing",
         R"({"action":"quit","args":["a"],"token":"TOKEN"})"
         "\r",
         R"({"status":"ok"})", std::nullopt},
        {"number action does nothing",
         R"({"action":1,"token":"TOKEN"})"
         "\n",
         R"({"status":"ok"})", std::nullopt},
        {"args not an array",
         R"({"action":"show","args":"x","token":"TOKEN"})"
         "\n",
         R"({"status":"ok"})", QStringList{}},
        {"numbers as decimal text",
         R"({"args":[7,2.5,"b",-3],"token":"TOKEN"})"
         "\n",
         R"({"status":"ok"})",
         QStringList{QStringLiteral("7"), QStringLiteral("2.5"), QStringLiteral("b"), QStringLiteral("-3")}},
        {"not JSON", "show me\n", R"({"status":"error"})", std::nullopt},
        {"JSON array", "[1,2]\n", R"({"status":"error"})", std::nullopt},
        {"empty line", "\n", R"({"status":"error"})", std::nullopt},
        {"missing token",
         R"({"action":"show","args":["x"]})"
         "\n",
         R"({"status":"error"})", std::nullopt},
        {"wrong token",
         R"({"action":"show","args":["x"],"token":"0123456789abcdef0123456789abcdef"})"
         "\n",
         R"({"status":"error"})", std::nullopt},
        {"token of another type",
         R"({"action":"show","token":42})"
         "\n",
         R"({"status":"error"})", std::nullopt},
        {"valid line after the errors",
         R"({"action":"show","args":["last"],"token":"TOKEN"})"
         "\n",
         R"({"status":"ok"})", QStringList{QStringLiteral("last")}},
    };
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    const Json info = readInfo(dir);
    // One client serves every case, and the connection stays open between them.
    Client client(first.service.server->serverPort());

    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so each case sees only its own activation.
        first.activations.clear();
        client.send(withToken(c.line, info));
        EXPECT_EQ(client.reply(), c.reply);
        if (c.activation) {
            EXPECT_EQ(first.activations, QList<QStringList>{*c.activation});
        } else {
            EXPECT_TRUE(first.activations.isEmpty());
        }
    }
}

TEST(SingleInstanceService, BrokenOrOverlongInputClosesTheConnectionWithoutReply) {
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    const Json info = readInfo(dir);
    const QByteArray prefix = withToken(R"({"token":"TOKEN","args":[")", info);
    const QByteArray suffix = R"("]})";
    // Fills the single argument with 'a' so that the whole request is exactly size bytes before
    // the line end; for example, 64 KiB passes and one byte more does not.
    const auto padded = [&](qsizetype size) {
        return prefix + QByteArray(size - prefix.size() - suffix.size(), 'a') + suffix;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool served;
    };
    const QList<Case> cases = {
        {"malformed UTF-8", "{\"token\":\"TOKEN\",\"args\":[\"\xff\xfe\"]}\n", false},
        {"malformed UTF-8 before the line ends", "{\"args\":[\"\xc3\x28", false},
        {"line of 64 KiB is served", padded(64 * 1024) + '\n', true},
        {"line over 64 KiB", padded(64 * 1024 + 1) + '\n', false},
        {"endless line without a line end", QByteArray(200 * 1024, 'a'), false},
    };
    // Refused before anything walks them, like any line that is not JSON: an error reply.
    const QList<Case> nestings = {
        {"64 deep", R"({"token":"TOKEN","args":[)" + test::nestedArrays(62) + "]}\n", true},
        {"65 deep", R"({"token":"TOKEN","args":[)" + test::nestedArrays(63) + "]}\n", false},
        {"30,000 deep", R"({"token":"TOKEN","args":[)" + test::nestedArrays(29998) + "]}\n", false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first.activations.clear();
        Client client(first.service.server->serverPort());
        client.send(withToken(c.bytes, info));
        if (c.served) {
            EXPECT_EQ(client.reply(), R"({"status":"ok"})");
            EXPECT_EQ(first.activations.size(), 1);
        } else {
            EXPECT_EQ(client.reply(), std::nullopt);
            // Broken or overlong input gets no reply at all; the instance closes the connection.
            EXPECT_TRUE(client.closedByPeer());
            EXPECT_TRUE(first.activations.isEmpty());
        }
    }
    for (const Case& c : nestings) {
        SCOPED_TRACE(c.name);
        first.activations.clear();
        Client client(first.service.server->serverPort());
        client.send(withToken(c.bytes, info));
        // Unlike the cases above, nesting past 64 gets an error reply instead of a closed
        // connection.
        EXPECT_EQ(client.reply(), c.served ? R"({"status":"ok"})" : R"({"status":"error"})");
        EXPECT_EQ(first.activations.size(), c.served ? 1 : 0);
    }
}

// Connections that never finish their line cannot pile up: each gets 5 s, and past 16 at once a
// further one is closed straight away. The instance goes on serving.
TEST(SingleInstanceService, IdleAndSurplusConnectionsAreClosed) {
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    const quint16 port = first.service.server->serverPort();
    // The timers the instance already runs are counted first, so the per-connection timers show up
    // as the difference.
    const int timersBefore = first.clock.activeTimers();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        idle.back()->send(QByteArray(1000, 'x')); // no line end
    }
    // Each connection the instance took has its own 5 s.
    ASSERT_TRUE(test::runUntil([&] { return first.clock.activeTimers() == timersBefore + 16; }));

    // The 17th connection is closed at once.
    Client surplus(port);
    EXPECT_TRUE(surplus.closedByPeer());

    // After 4999 ms, all 16 timers still run with 1 ms left, and nothing has been closed yet.
    first.clock.advance(4999ms);
    EXPECT_EQ(first.clock.activeTimers(), timersBefore + 16);
    EXPECT_EQ(first.clock.untilNext(), std::optional<Duration>(1ms));
    EXPECT_FALSE(idle.front()->closedByPeer(0ms));
    first.clock.advance(1ms);
    for (const auto& client : idle) {
        EXPECT_TRUE(client->closedByPeer());
    }

    // After the idle connections are cut, a new connection is served as usual.
    Client late(port);
    late.send(withToken(R"({"action":"show","args":["again"],"token":"TOKEN"})"
                        "\n",
                        readInfo(dir)));
    EXPECT_EQ(late.reply(), R"({"status":"ok"})");
    EXPECT_EQ(first.activations, QList<QStringList>{QStringList{QStringLiteral("again")}});
}

// Another local user who keeps 40 connections to our port open, each opened again as soon as it
// is cut, takes none of the places kept for clients: every start of our own user gets through.
TEST(SingleInstanceService, AnotherUsersHeldConnectionsNeverKeepOurStartsOut) {
    // Switching to another user needs root, so the test is skipped otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a process as another user (setpriv) needs root";
    }
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    QProcess holder;
    // setpriv runs the holder as uid and gid 65534 with no extra groups, which is a different
    // local user. The holder keeps 40 connections to the instance's port.
    holder.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups"), QStringLiteral(VL_CONNECTION_HOLDER),
                  QString::number(first.service.server->serverPort()), QStringLiteral("40")});
    ASSERT_TRUE(
        test::runUntil([&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; }, 20s));
    // The holder prints "holding" once its connections are open; its error output is shown if it
    // fails instead.
    ASSERT_EQ(holder.readLine(), "holding\n") << holder.readAllStandardError().toStdString();

    constexpr int starts = 5;
    for (int i = 0; i < starts; ++i) {
        // Whatever held a place has had its 5 s and was cut, and the holder opens it again.
        first.clock.advance(5s);
        QProcess later;
        later.start(QStringLiteral(VL_INSTANCE_PROBE), {QStringLiteral("start %1").arg(i)});
        ASSERT_TRUE(test::runUntil([&] { return later.state() == QProcess::NotRunning; }, 20s));
        // Each probe start must still get through and hand over.
        EXPECT_EQ(later.readAllStandardOutput(), "handed over\n");
    }

    // Each start was served before its probe could end.
    EXPECT_EQ(first.activations.size(), starts);
    QList<QStringList> expected;
    for (int i = 0; i < starts; ++i) {
        expected << QStringList{QStringLiteral("start %1").arg(i)};
    }
    EXPECT_EQ(first.activations, expected);
    holder.terminate();
    ASSERT_TRUE(test::runUntil([&] { return holder.state() == QProcess::NotRunning; }, 20s));
    // The holder's last output is split on spaces into four fields, and the fourth is read as a
    // count.
    const QList<QByteArray> counts = holder.readAllStandardOutput().trimmed().split(' ');
    ASSERT_EQ(counts.size(), 4);
    // The holder was at it all along: its connections were cut and opened again.
    EXPECT_GE(counts[3].toInt(), 40);
}

// A later start waits only so long for the answer, then closes and ends. When the instance's
// loop was busy all that time, the connection is taken only after its peer closed it, and the
// request in our buffer is still served.
TEST(SingleInstanceService, RequestOfAStartThatClosedBeforeItWasTakenIsServed) {
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    const QByteArray line = withToken(R"({"action":"show","args":["late"],"token":"TOKEN"})"
                                      "\n",
                                      readInfo(dir));
    // Plain blocking calls: all of it is over before the instance's loop has another turn.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(first.service.server->serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // send must report the full line length, so the whole request sits in the buffer before close.
    const bool sent = connected && ::send(fd, line.constData(), size_t(line.size()), 0) == line.size();
    ::close(fd);
    ASSERT_TRUE(sent);

    // Only once the loop turns again does the instance take the already closed connection and
    // serve its line.
    EXPECT_TRUE(test::runUntil([&] { return !first.activations.isEmpty(); }));
    EXPECT_EQ(first.activations, QList<QStringList>{QStringList{QStringLiteral("late")}});
}

TEST(SingleInstanceService, FailingActivationRepliesErrorAndLastLineCountsAtTheEnd) {
    test::TempDataDir dir;
    test::FakeClock clock;
    SingleInstanceService service(dir.dataDir(), clock);
    QList<QStringList> seen;
    // The callback throws for the argument "fail"; the instance must answer with an error reply
    // and keep running.
    ASSERT_TRUE(test::wait(service.acquire({}, [&](QStringList args) {
        seen << args;
        if (args.value(0) == QStringLiteral("fail")) {
            throw std::runtime_error("window gone");
        }
    })));
    const Json info = readInfo(dir);

    Client client(service.server->serverPort());
    client.send(withToken(R"({"args":["fail"],"token":"TOKEN"})"
                          "\n",
                          info));
    EXPECT_EQ(client.reply(), R"({"status":"error"})");

    // Text left when the peer ends its side counts as a last line. Here the instance takes the
    // connection first (its 5 s started), so the end arrives as a signal.
    QTcpSocket last;
    // A rise of one timer shows that the instance has taken the connection and started its 5 s.
    const int timersBefore = clock.activeTimers();
    last.connectToHost(QHostAddress::LocalHost, service.server->serverPort());
    ASSERT_TRUE(test::runUntil([&] {
        return last.state() == QAbstractSocket::ConnectedState && clock.activeTimers() == timersBefore + 1;
    }));
    // No line end is sent; the text counts only because the client then ends its side.
    last.write(withToken(R"({"args":["end"],"token":"TOKEN"})", info));
    last.disconnectFromHost();
    EXPECT_TRUE(test::runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.value(1), QStringList{QStringLiteral("end")});
}

TEST(SingleInstanceService, StaleFileFromAnEndedInstanceIsReplaced) {
    test::TempDataDir dir;
    const quint16 gone = closedPort();
    const QString stale = dir.write(QStringLiteral("local/vistaloom/instance.json"),
                                    writeJson(Json{{"port", gone}, {"pid", 1}, {"token", "old"}}));
    // The stale file names a closed port and an old token, and others may read it.
    QFile::setPermissions(stale, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    Start start(dir.dataDir());

    EXPECT_TRUE(start.acquire());

    const Json info = readInfo(dir);
    EXPECT_NE(info["port"].get<int>(), gone);
    EXPECT_NE(info["token"].get<std::string>(), "old");
    // The file written in its place again gives only user read and write, whatever the old mode
    // was.
    EXPECT_EQ(QFile::permissions(stale) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(SingleInstanceService, StaleFileWhosePortAnotherProgramNowServesDoesNotStopTheStart) {
    test::TempDataDir dir;
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    dir.write(QStringLiteral("local/vistaloom/instance.json"),
              writeJson(Json{{"port", other.serverPort()}, {"pid", 1}, {"token", "old"}}));
    Start start(dir.dataDir());

    EXPECT_TRUE(start.acquire());

    // A connection the start had made would wait in the listener's backlog by now.
    EXPECT_FALSE(other.waitForNewConnection(0));
    EXPECT_FALSE(other.hasPendingConnections());
    // The new file names this start's own port, not the one the other program serves.
    EXPECT_EQ(readInfo(dir)["port"].get<int>(), start.service.server->serverPort());
}

TEST(SingleInstanceService, HeldLockWithoutReadablePortGivesUpAfterFifteenPauses) {
    // No file, empty text, blanks, non-JSON, a port that is zero, negative, text or null, no port
    // at all, an array, and invalid UTF-8 must all count as no readable port.
    const QList<std::optional<QByteArray>> cases = {
        std::nullopt,
        QByteArray(),
        QByteArray("  \n"),
        QByteArray("not json"),
        QByteArray(R"({"port":0})"),
        QByteArray(R"({"port":-5})"),
        QByteArray(R"({"port":"80"})"),
        QByteArray(R"({"port":null})"),
        QByteArray(R"({"pid":3})"),
        QByteArray("[8080]"),
        QByteArray("{\"port\":\xff}"),
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content ? content->toStdString() : "no file");
        test::TempDataDir dir;
        QDir().mkpath(dir.dataDir());
        // The test holds the lock itself, so the start finds it held with no usable address to
        // hand over to.
        const auto held = tryLockFile(dir.file(QStringLiteral("app.lock")));
        ASSERT_NE(held, nullptr);
        if (content) {
            dir.write(QStringLiteral("local/vistaloom/instance.json"), *content);
        }
        Start start(dir.dataDir());
        const QDateTime began = start.clock.now();

        EXPECT_FALSE(start.acquire({QStringLiteral("--tray")}));

        // Fifteen pauses of 50 ms each come to exactly 750 ms of fake time.
        EXPECT_EQ(began.msecsTo(start.clock.now()), 750);
        EXPECT_EQ(start.service.lock, nullptr);
    }
}

TEST(SingleInstanceService, InstanceFileNestedPast64LevelsHoldsNoAddress) {
    const struct {
        const char* name;
        int depth;
        bool handedOver;
    } rows[] = {
        {"64 deep", 64, true},
        {"65 deep", 65, false},
        {"30,000 deep", 30000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        Start first(dir.dataDir());
        ASSERT_TRUE(first.acquire());
        const Json info = readInfo(dir);
        // The running instance's own address, with a field nested around it to the depth.
        const QByteArray text =
            writeJson(info).chopped(1) + R"(,"notes":)" + test::nestedArrays(row.depth - 1) + "}";
        dir.write(QStringLiteral("local/vistaloom/instance.json"), text);
        Start later(dir.dataDir());
        const QDateTime began = later.clock.now();

        EXPECT_FALSE(later.acquire({QStringLiteral("--tray")}));

        if (row.handedOver) {
            ASSERT_TRUE(test::runUntil([&] { return !first.activations.isEmpty(); }));
            EXPECT_EQ(first.activations, QList<QStringList>{{QStringLiteral("--tray")}});
        } else {
            // Read as "not written yet" at every attempt, until the start gives up.
            EXPECT_EQ(began.msecsTo(later.clock.now()), 750);
            // 20 ms of real event processing gives any stray activation time to arrive.
            test::processEvents(20ms);
            EXPECT_TRUE(first.activations.isEmpty());
        }
    }
}

TEST(SingleInstanceService, HeldLockAndSilentListenerCountsAsDeliveredAfterTwoSeconds) {
    test::TempDataDir dir;
    QDir().mkpath(dir.dataDir());
    const auto held = tryLockFile(dir.file(QStringLiteral("app.lock")));
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    // The listener records whatever arrives but never answers.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = silent.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, [&received, s] { received += s->readAll(); });
    });
    dir.write(QStringLiteral("local/vistaloom/instance.json"),
              writeJson(Json{{"port", silent.serverPort()}, {"pid", 1}, {"token", "t0k"}}));
    Start start(dir.dataDir());
    const QDateTime began = start.clock.now();

    EXPECT_FALSE(start.acquire({QStringLiteral("--tray"), QStringLiteral("x")}));

    // The later start waits 2 s of fake time for a reply; the upper bound allows a few 50 ms polls
    // on top.
    EXPECT_GE(began.msecsTo(start.clock.now()), 2000);
    EXPECT_LT(began.msecsTo(start.clock.now()), 2200);
    // The request carries action show, the arguments and the token from the file, in that key
    // order, and ends with a newline.
    EXPECT_EQ(received, R"({"action":"show","args":["--tray","x"],"token":"t0k"})"
                        "\n");
}

TEST(SingleInstanceService, ReleaseDeletesTheFileAndUnlocks) {
    test::TempDataDir dir;
    Start first(dir.dataDir());
    ASSERT_TRUE(first.acquire());
    const quint16 port = first.service.server->serverPort();

    test::wait(first.service.release());

    // Release removes instance.json but leaves app.lock on disk; only the lock itself is let go.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("instance.json"))));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("app.lock"))));
    EXPECT_EQ(first.service.server, nullptr);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The port no longer accepts connections after release.
    EXPECT_TRUE(test::runUntil([&] { return probe.state() == QAbstractSocket::UnconnectedState; }));
    Start next(dir.dataDir());
    EXPECT_TRUE(next.acquire());
    test::wait(first.service.release()); // a second release does nothing
    // The second release must not disturb the lock that next now holds.
    EXPECT_FALSE(lockIsFree(dir));
}

TEST(SingleInstanceService, DataFolderThatCannotHoldTheGuardRunsUnguarded) {
    const QList<std::pair<const char*, QString>> cases = {
        {"data folder is a file", QStringLiteral("local/vistaloom")},
        {"lock file is a folder", QStringLiteral("local/vistaloom/app.lock/x")},
    };
    // A plain file where the data folder belongs, or a folder where app.lock belongs, makes
    // locking impossible.
    for (const auto& [name, blocker] : cases) {
        SCOPED_TRACE(name);
        test::TempDataDir dir;
        dir.write(blocker, "x");
        // Only in the second case is the data folder a real folder that can hold instance.json.
        const bool folderUsable = QFileInfo(dir.dataDir()).isDir();
        if (folderUsable) {
            // Whoever owns this file, a start that could not even try the lock leaves it alone.
            dir.write(QStringLiteral("local/vistaloom/instance.json"), "someone else's");
        }
        Start start(dir.dataDir());

        // With no lock possible, the start runs anyway, holding neither a lock nor a server.
        EXPECT_TRUE(start.acquire());

        EXPECT_EQ(start.service.lock, nullptr);
        EXPECT_EQ(start.service.server, nullptr);
        // In the first case there is no instance.json, so the expected content is empty.
        EXPECT_EQ(test::readFile(dir.file(QStringLiteral("instance.json"))),
                  folderUsable ? QByteArray("someone else's") : QByteArray());
    }
}

} // namespace
} // namespace vl
