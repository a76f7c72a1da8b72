/*
 * Checks the update service's installer download and launch against a fake update site and a fake
 * clock, so that no real network or waiting is involved. Names are checked before anything touches
 * the site or the disk. Only the last path segment of a given name is fetched into the data
 * folder's "update" directory. Error statuses, silence, cut bodies and unwritable targets fail
 * without leaving partial files, and large bodies are written to disk as they arrive. The
 * file-descriptor helpers see temporary download files even when they have no name in the folder.
 */
#include <functional>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "FakeUpdateSite.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "system/UpdateService.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

// Turns a thrown std::exception into its printed form, so tests can compare error text directly.
// An empty string means the action finished without throwing; other exception types still
// propagate.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return printedForm(e);
    }
    return {};
}

// Each row builds its own data folder, site and clock, so requests or folders left by one row
// cannot satisfy the next. The rows cover the other platform's extension, extra suffixes, a
// trailing slash, an empty name and an upper-case .deb name, which the linux check refuses.
TEST(UpdateDownload, RefusesOtherNamesBeforeAnyRequest) {
    struct Row {
        const char* key;
        const char* name;
    };
    const Row rows[] = {
        {"windows", "vistaloom_0.2.0_amd64.deb"},
        {"windows", "install.sh"},
        {"windows", "vistaloom-0.2.0-x64.exe.cmd"},
        {"windows", "vistaloom-0.2.0-x64.exe/"},
        {"windows", ""},
        {"linux", "vistaloom-0.2.0-x64.exe"},
        {"linux", "VISTALOOM_0.2.0_AMD64.DEB"},
    };
    for (const Row& row : rows) {
        test::TempDataDir data;
        test::FakeUpdateSite site;
        test::FakeClock clock;
        UpdateService service(site.baseUrl(), clock, row.key);
        // For the row {"windows", "install.sh"} the expected text is "Bad state: Not a windows
        // installer name: install.sh".
        EXPECT_EQ(errorOf([&] { test::wait(service.download(row.name)); }),
                  QStringLiteral("Bad state: Not a %1 installer name: %2").arg(row.key, row.name))
            << row.name;
        // The refusal comes before any request and before the data folder exists.
        EXPECT_TRUE(site.server.requests().isEmpty()) << row.name;
        EXPECT_FALSE(QFileInfo::exists(data.dataDir())) << row.name;
    }
}

TEST(UpdateDownload, FetchesTheBaseNameIntoTheUpdateFolder) {
    struct Row {
        const char* key;
        const char* given;
        const char* base;
    };
    const Row rows[] = {
        {"windows", "vistaloom-0.2.0-x64.exe", "vistaloom-0.2.0-x64.exe"},
        {"windows", " https://cdn.example/elsewhere/vistaloom-0.2.0-X64.EXE ", "vistaloom-0.2.0-X64.EXE"},
        {"windows", "C:\\Users\\me\\vistaloom-0.3.0-x64.exe", "vistaloom-0.3.0-x64.exe"},
        {"linux", "pool/main/vistaloom_0.2.0_amd64.deb", "vistaloom_0.2.0_amd64.deb"},
    };
    for (const Row& row : rows) {
        test::TempDataDir data;
        test::FakeUpdateSite site;
        test::FakeClock clock;
        site.file(row.base, ScriptedResponse::ok("INSTALLER-BYTES", "application/octet-stream"));
        // The trailing slash on the base URL must not double the slash in the request target
        // checked below.
        UpdateService service(site.baseUrl() + "/", clock, row.key);

        const QString file = test::wait(service.download(row.given));

        EXPECT_EQ(file, data.file(QStringLiteral("update/") + row.base)) << row.given;
        EXPECT_EQ(test::readFile(file), "INSTALLER-BYTES") << row.given;
        ASSERT_EQ(site.server.requests().size(), 1) << row.given;
        EXPECT_EQ(site.server.requests()[0].target, "/dl/" + QByteArray(row.base)) << row.given;
        EXPECT_EQ(site.server.requests()[0].header("User-Agent"), "vistaloom");
        // Exactly one file remains, so no temporary copy is left beside the installer.
        EXPECT_EQ(QDir(data.file("update")).entryList(QDir::Files), QStringList{row.base}) << row.given;
    }
}

// No route is scripted at first, so the site answers 404. The update folder is still created, but
// it stays empty.
TEST(UpdateDownload, ErrorStatusWritesNothingAndSecondDownloadReplaces) {
    test::TempDataDir data;
    test::FakeUpdateSite site;
    test::FakeClock clock;
    UpdateService service(site.baseUrl(), clock, "windows");

    EXPECT_EQ(errorOf([&] { test::wait(service.download("vistaloom-0.2.0-x64.exe")); }),
              "Bad state: Download failed: HTTP 404 for vistaloom-0.2.0-x64.exe");
    EXPECT_TRUE(QFileInfo(data.file("update")).isDir());
    EXPECT_TRUE(QDir(data.file("update")).isEmpty());

    // The two scripted bodies are served in turn. The shorter second body must replace the longer
    // first one completely, with no tail of "FIRST-AND-LONGER" left over.
    site.server.routeSequence("/dl/vistaloom-0.2.0-x64.exe",
                              {ScriptedResponse::ok("FIRST-AND-LONGER"), ScriptedResponse::ok("SECOND")});
    const QString first = test::wait(service.download("vistaloom-0.2.0-x64.exe"));
    EXPECT_EQ(test::readFile(first), "FIRST-AND-LONGER");
    const QString second = test::wait(service.download("vistaloom-0.2.0-x64.exe"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(test::readFile(second), "SECOND");

    // A target the disk cannot take fails with the disk's failure.
    QDir().mkpath(data.file("update/vistaloom-0.3.0-x64.exe"));
    site.file("vistaloom-0.3.0-x64.exe", ScriptedResponse::ok("X"));
    // A directory sits where the installer would go, so writing fails and the text comes from the
    // disk failure, not from HTTP.
    EXPECT_TRUE(errorOf([&] {
                    test::wait(service.download("vistaloom-0.3.0-x64.exe"));
                }).startsWith("Cannot write "));
}

// Puts an earlier installer at the path and creates its folders, so tests can see that a failed
// download keeps it. An ASSERT failure here only leaves this helper, not the calling test.
void writeEarlier(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ-earlier");
}

// The bytes in a folder, counting files still being written there: the download writes a
// temporary file that may have no name in the folder until it is complete (O_TMPFILE).
qint64 bytesIn(const QString& folder) {
    qint64 total = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        total += f.size();
    }
    // The folder's canonical path plus a slash makes the prefix match only entries inside that
    // folder, not a sibling whose name starts the same way.
    const QString prefix = QFileInfo(folder).canonicalFilePath() + u'/';
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const QString target = fd.symLinkTarget();
        // Targets that still exist under their name were already counted by the first loop. Only
        // unnamed files are added, so nothing is counted twice.
        if (target.startsWith(prefix) && !QFileInfo::exists(target)) {
            // The size is read through the descriptor link, which reaches the open file even
            // though it has no name in the folder.
            total += QFileInfo(fd.absoluteFilePath()).size();
        }
    }
    return total;
}

// Files open for writing in the folder, named or not.
bool writing(const QString& folder) {
    // Any open descriptor whose target lies under the folder counts, whether or not the file has a
    // name yet.
    const QString prefix = QFileInfo(folder).canonicalFilePath() + u'/';
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget().startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// A head that never comes and a body that stops both fail the download after 30 s on the clock;
// what had arrived is not left under the installer's name, and an earlier installer of that
// name stays.
TEST(UpdateDownload, SilenceFailsLikeATimeOut) {
    struct Row {
        const char* what;
        ScriptedResponse response;
        const char* printed;
    };
    // The request is accepted but no head is ever sent.
    ScriptedResponse silent;
    silent.neverRespond = true;
    // Part of the body is sent and then the transfer stops.
    ScriptedResponse stalled = ScriptedResponse::ok("MZ-partial-installer");
    stalled.stallAfter = 4;
    const Row rows[] = {
        {"no head", silent, "TimeoutException after 0:00:30.000000: No response from "},
        {"body stalls", stalled, "TimeoutException after 0:00:30.000000: Transfer from "},
    };
    for (const Row& row : rows) {
        test::TempDataDir data;
        test::FakeUpdateSite site;
        test::FakeClock clock;
        site.file("vistaloom-0.2.0-x64.exe", row.response);
        UpdateService service(site.baseUrl(), clock, "windows");
        const QString target = data.file("update/vistaloom-0.2.0-x64.exe");
        writeEarlier(target);
        // The bytes of the earlier installer alone. After the failure the folder must hold exactly
        // this much, so no unnamed partial file may remain open there.
        const qint64 before = bytesIn(data.file("update"));

        bool advanced = false;
        const QString error = errorOf([&] {
            // The 10 s is real time for the wait. The callback moves the fake clock once the
            // download has reached the stage under test.
            test::wait(service.download("vistaloom-0.2.0-x64.exe"), 10s, [&] {
                // The body's file is opened with the head.
                const bool ready = QString(row.what) == "body stalls"
                                       ? writing(data.file("update"))
                                       : site.server.count("/dl/vistaloom-0.2.0-x64.exe") == 1;
                // The clock moves only once, and only after the stage is reached: the request for
                // silence, or the open file for the stalled body. The 20 ms of events first lets
                // the delivered bytes be handled, so the 30 s are measured from the last byte.
                if (!advanced && ready) {
                    test::processEvents(20ms);
                    clock.advance(29999ms);
                    // Nothing has given up yet: the limit is the next thing due, 1 ms away.
                    EXPECT_EQ(clock.untilNext(), std::optional<Duration>(1ms)) << row.what;
                    clock.advance(1ms);
                    advanced = true;
                }
            });
        });
        // Both forms start "TimeoutException after 0:00:30.000000:" and differ in "No response
        // from " versus "Transfer from ".
        EXPECT_TRUE(error.startsWith(row.printed)) << row.what << ": " << error.toStdString();
        EXPECT_EQ(test::readFile(target), "MZ-earlier") << row.what;
        EXPECT_EQ(bytesIn(data.file("update")), before) << row.what;
    }
}

// An installer whose body ends early is a failed download: nothing new under its name, the
// earlier one kept.
TEST(UpdateDownload, CutInstallerNeverPassesForOne) {
    // 300 KiB is 307,200 bytes. The short response advertises all of them in Content-Length but
    // frames only 153,600.
    const QByteArray body(300 * 1024, 'i');
    ScriptedResponse shortBody;
    shortBody.headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
    shortBody.framed = body.left(body.size() / 2);
    ScriptedResponse whole = ScriptedResponse::ok(body);
    // kept says whether the download should succeed and replace the earlier installer.
    for (const auto& [what, response, kept] :
         {std::tuple{"short", shortBody, false}, std::tuple{"whole", whole, true}}) {
        test::TempDataDir data;
        test::FakeUpdateSite site;
        test::FakeClock clock;
        site.file("vistaloom-0.2.0-x64.exe", response);
        UpdateService service(site.baseUrl(), clock, "windows");
        const QString target = data.file("update/vistaloom-0.2.0-x64.exe");
        writeEarlier(target);
        const QString error = errorOf([&] { test::wait(service.download("vistaloom-0.2.0-x64.exe")); });
        EXPECT_EQ(error.isEmpty(), kept) << what << ": " << error.toStdString();
        EXPECT_EQ(test::readFile(target), kept ? body : QByteArray("MZ-earlier")) << what;
        // Exactly one file, hidden ones included, in both cases: either the new installer or the
        // earlier one, with no leftover.
        EXPECT_EQ(QDir(data.file("update")).entryList(QDir::Files | QDir::Hidden).size(), 1) << what;
    }
}

// Serves one large body piece by piece, and hands out the next piece only once every piece sent
// so far has reached the file on disk. A download that collected the body in memory before
// writing it would never get past the first piece. Before each piece the clock moves on 20 s:
// slow, but never 30 s without a byte.
class GatedBodyServer : public QObject {
public:
    // The server listens on an ephemeral local port. It answers only the first connection's
    // request, once its head is complete, and after that the pump timer sends the body.
    GatedBodyServer(QString target, qint64 pieces, qint64 pieceSize, std::function<void()> beforePiece)
        : _target(std::move(target))
        , _pieces(pieces)
        , _pieceSize(pieceSize)
        , _beforePiece(std::move(beforePiece)) {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            _socket = _server.nextPendingConnection();
            connect(_socket, &QTcpSocket::readyRead, this, [this] {
                _request += _socket->readAll();
                // Request bytes are gathered until the blank line ends the head. The response head
                // goes out once, with Content-Length equal to pieces times pieceSize.
                if (!_headSent && _request.contains("\r\n\r\n")) {
                    _headSent = true;
                    _socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        QByteArray::number(_pieces * _pieceSize) + "\r\n\r\n");
                    // The pump is tried every millisecond. Each try sends at most one piece.
                    _pump.start(1);
                }
            });
        });
        connect(&_pump, &QTimer::timeout, this, [this] { pump(); });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/dl").arg(_server.serverPort()); }
    QByteArray requestLine() const { return _request.left(_request.indexOf("\r\n")); }
    // Gives each piece its own letter, so a piece written out of order shows. Piece 0 is 'a',
    // piece 25 is 'z', and piece 26 is 'a' again.
    static char fill(qint64 piece) { return static_cast<char>('a' + piece % 26); }

private:
    // Sends the next piece only once the socket has flushed the previous one and the disk has
    // caught up. A download that keeps the body in memory therefore stalls after the first piece.
    void pump() {
        if (_sent == _pieces) {
            _pump.stop();
            return;
        }
        // The download's file is written beside the target; a few kilobytes may wait in its buffer.
        const qint64 onDisk = bytesIn(QFileInfo(_target).absolutePath());
        // Disk may lag by up to 64 KiB. With 3 pieces of 1 MiB sent, that is 3,145,728 bytes, so
        // the next piece needs at least 3,080,192 bytes on disk.
        if (_socket->bytesToWrite() > 0 || onDisk + 64 * 1024 < _sent * _pieceSize) {
            return;
        }
        // The clock moves 20 s before every piece. For 32 pieces that is 640 s in all, so the 30 s
        // limit has to apply to silence, not to the whole transfer.
        _beforePiece();
        _socket->write(QByteArray(_pieceSize, fill(_sent)));
        ++_sent;
    }

    QTcpServer _server;
    QTcpSocket* _socket = nullptr;
    QTimer _pump;
    QString _target;
    qint64 _pieces, _pieceSize;
    std::function<void()> _beforePiece;
    QByteArray _request;
    bool _headSent = false;
    // Counts the pieces already handed to the socket.
    qint64 _sent = 0;
};

// 32 pieces of 1 MiB make a 32 MiB body. Each piece is checked by its fill letter, so order and
// completeness are both verified.
TEST(UpdateDownload, LargeBodyGoesToDiskAsItArrives) {
    constexpr qint64 pieces = 32;
    constexpr qint64 pieceSize = 1024 * 1024;
    test::TempDataDir data;
    test::FakeClock clock;
    const QString target = data.file("update/vistaloom-0.2.0-x64.exe");
    GatedBodyServer server(target, pieces, pieceSize, [&] { clock.advance(20s); });
    UpdateService service(server.baseUrl(), clock, "windows");

    // 30 s of real time to finish. The fake clock moves separately, through the server's callback.
    const QString file = test::wait(service.download("vistaloom-0.2.0-x64.exe"), 30s);

    EXPECT_EQ(server.requestLine(), "GET /dl/vistaloom-0.2.0-x64.exe HTTP/1.1");
    ASSERT_EQ(file, target);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), pieces * pieceSize);
    for (qint64 i = 0; i < pieces; ++i) {
        const QByteArray piece = f.read(pieceSize);
        ASSERT_EQ(piece, QByteArray(pieceSize, GatedBodyServer::fill(i))) << "piece " << i;
    }
}

// Remembers what it was asked to start, or refuses like a failed signature check.
class RecordingLauncher final : public InstallerLauncher {
public:
    QStringList started;
    QString publisher;
    bool refuse = false;

    // The publisher is recorded before a refusal, so the refused call is still seen. The
    // StateError prints with the "Bad state: " prefix.
    void verifyAndStart(const QString& path, const QString& publisherName) override {
        publisher = publisherName;
        if (refuse) {
            throw StateError("Signature check failed for " + path);
        }
        started.append(path);
    }
};

// The site URL points at port 1 and is never contacted, because apply only hands a local file to
// the launcher.
TEST(UpdateApply, HandsTheAbsolutePathToTheLauncher) {
    test::TempDataDir data;
    test::FakeClock clock;
    const QString file = data.write("local/vistaloom/update/vistaloom-0.2.0-x64.exe", "MZ");
    auto launcher = std::make_shared<RecordingLauncher>();
    UpdateService service("http://127.0.0.1:1/dl", clock, "windows", launcher);

    // The same file reached through ".." and "." steps. The launcher must receive the plain
    // absolute path written above.
    const QString winding = data.root() + "/local/vistaloom/update/../update/./vistaloom-0.2.0-x64.exe";
    test::wait(service.apply(winding));
    EXPECT_EQ(launcher->started, QStringList{QFileInfo(file).absoluteFilePath()});
    EXPECT_EQ(launcher->publisher, UpdateService::defaultPublisher());

    launcher->refuse = true;
    EXPECT_EQ(errorOf([&] { test::wait(service.apply(file)); }),
              "Bad state: Signature check failed for " + file);
    // A refused start adds nothing to the started list and leaves the downloaded file in place.
    EXPECT_EQ(launcher->started.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(file));
}

// On other platforms the Linux back-end does not apply, so the test is skipped. The message names
// the downloaded path twice, once as the package and once in the example command.
TEST(UpdateApply, LinuxStartsNothingAndSaysWhatToDo) {
    if (QString::fromUtf8(updatePlatformKey) != "linux") {
        GTEST_SKIP() << "Linux back-end";
    }
    test::TempDataDir data;
    test::FakeClock clock;
    const QString file = data.write("local/vistaloom/update/vistaloom_0.2.0_amd64.deb", "!<arch>\n");
    // No launcher is given and the platform key is the build's own.
    UpdateService service("http://127.0.0.1:1/dl", clock);

    EXPECT_EQ(errorOf([&] { test::wait(service.apply(file)); }),
              "Bad state: Updates are not installed from within the program on Linux; install the downloaded "
              "package " +
                  file + " with the system's package manager (for example \"sudo apt install " + file +
                  "\")");
    EXPECT_TRUE(QFileInfo::exists(file));
}

} // namespace
} // namespace vl
