#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "core/services/ImageCache.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/HostilePictures.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

void setAge(const QString& path, const QDateTime& now, std::chrono::seconds age) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(now.addSecs(-age.count()), QFileDevice::FileModificationTime));
}

struct CacheCase {
    const char* name;
    std::optional<std::chrono::seconds> oldFileAge; // none: no file before the call
    bool force;
    ScriptedResponse response;
    bool silentPeer;                        // drive the clock past 30 s once the request arrived
    std::optional<QByteArray> expectedFile; // none: no file afterwards
    bool fails;
    int requests;
};

ScriptedResponse status(int code) {
    ScriptedResponse r;
    r.status = code;
    r.body = "error page";
    return r;
}

// A forced download of whatever the webcam answers, over an old picture file holding "OLD":
// how it ended and what the data folder holds afterwards.
struct ForcedDownload {
    QString uri;
    std::optional<QString> failure; // the printed StateError; none when the download passed
    QByteArray file;                // the picture file afterwards
    qsizetype files = 0;            // files in the data folder afterwards
};

ForcedDownload forceDownload(const ScriptedResponse& answer) {
    test::TempDataDir dir;
    test::FakeClock clock;
    test::ScriptedHttpServer server;
    server.route("/pic.jpg", answer);
    Webcam webcam;
    webcam.uri = server.url(QStringLiteral("/pic.jpg")).toString();
    dir.write(QStringLiteral("local/vistaloom/pic.jpg"), "OLD");
    ImageCache cache(clock);
    ForcedDownload out;
    out.uri = webcam.uri;
    try {
        test::wait(cache.getOrDownload(webcam, true));
    } catch (const StateError& e) {
        out.failure = e.printed();
    }
    out.file = test::readFile(dir.file(QStringLiteral("pic.jpg")));
    out.files = QDir(dir.dataDir()).entryList(QDir::Files).size();
    return out;
}

TEST(ImageCache, FreshnessAndDownloadTable) {
    ScriptedResponse silent;
    silent.neverRespond = true;
    const QByteArray picture = test::encodedPicture(8, 6, "png");
    ScriptedResponse stalled = ScriptedResponse::ok(picture);
    stalled.stallAfter = 4;
    const auto ok = ScriptedResponse::ok(picture);

    const QList<CacheCase> cases = {
        {"299 s old is fresh", 299s, false, ok, false, "OLD", false, 0},
        {"300 s old downloads again", 300s, false, ok, false, picture, false, 1},
        {"modified in the future is fresh", -3600s, false, ok, false, "OLD", false, 0},
        {"no file downloads", {}, false, ok, false, picture, false, 1},
        {"force downloads a fresh file", 1s, true, ok, false, picture, false, 1},
        {"force with a failing download keeps the file", 1s, true, status(500), false, "OLD", true, 1},
        {"stale file and failing download leave none", 400s, false, status(404), false, {}, true, 1},
        {"404 fails", {}, false, status(404), false, {}, true, 1},
        {"no head within 30 s fails", {}, false, silent, true, {}, true, 1},
        {"stalled body fails and leaves no part", {}, false, stalled, true, {}, true, 1},
        {"stalled body with force keeps the old file", 1s, true, stalled, true, "OLD", true, 1},
    };

    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        test::FakeClock clock;
        test::ScriptedHttpServer server;
        server.route("/cams/pic.jpg", c.response);
        Webcam webcam;
        webcam.uri = server.url(QStringLiteral("/cams/pic.jpg")).toString();
        const QString target = dir.file(QStringLiteral("pic.jpg"));
        if (c.oldFileAge) {
            dir.write(QStringLiteral("local/vistaloom/pic.jpg"), "OLD");
            setAge(target, clock.now(), *c.oldFileAge);
        }

        ImageCache cache(clock);
        bool advanced = false;
        std::function<void()> step;
        if (c.silentPeer) {
            step = [&] {
                if (!advanced && server.count("/cams/pic.jpg") == 1) {
                    clock.advance(29999ms);
                    // Nothing has given up yet: the limit is the next thing due, 1 ms away.
                    EXPECT_EQ(clock.untilNext(), std::optional<Duration>(1ms));
                    clock.advance(1ms);
                    advanced = true;
                }
            };
        }
        try {
            const QString path = test::wait(cache.getOrDownload(webcam, c.force), 10s, step);
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(path, target);
        } catch (const StateError& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(e.printed(), QStringLiteral("Bad state: Failed to download ") + webcam.uri);
        }
        EXPECT_EQ(server.count("/cams/pic.jpg"), c.requests);
        if (c.expectedFile) {
            EXPECT_EQ(test::readFile(target), *c.expectedFile);
        } else {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
        // Nothing of a failed or finished download is left beside the picture.
        EXPECT_EQ(QDir(dir.dataDir()).entryList(QDir::Files).size(), c.expectedFile ? 1 : 0);
        if (c.requests > 0) {
            EXPECT_EQ(server.requests().constLast().header("User-Agent"), "vistaloom");
        }
    }
}

// Two downloads from a peer that never answers reach their head and stall limits in one step
// of the clock: each reply is aborted inside a timer's callback, and its exchange ends only
// after that callback has returned.
TEST(ImageCache, TwoSilentDownloadsTimeOutInOneClockStep) {
    test::TempDataDir dir;
    test::FakeClock clock;
    test::ScriptedHttpServer server;
    ScriptedResponse silent;
    silent.neverRespond = true;
    server.setFallback([silent](const test::RecordedRequest&) { return silent; });
    ImageCache cache(clock);
    int failed = 0;
    const auto fetch = [&](QString path) -> QCoro::Task<void> {
        Webcam webcam;
        webcam.uri = server.url(path).toString();
        try {
            co_await cache.getOrDownload(webcam);
        } catch (const StateError&) {
            ++failed;
        }
    };
    auto first = fetch(QStringLiteral("/a.jpg"));
    auto second = fetch(QStringLiteral("/b.jpg"));
    ASSERT_TRUE(test::runUntil([&] { return server.count("/a.jpg") == 1 && server.count("/b.jpg") == 1; }));
    clock.advance(31s);
    EXPECT_TRUE(test::runUntil([&] { return failed == 2; }));
    EXPECT_TRUE(QDir(dir.dataDir()).entryList(QDir::Files).isEmpty());
}

TEST(ImageCache, RedirectsUpToFive) {
    test::TempDataDir dir;
    test::FakeClock clock;
    test::ScriptedHttpServer server;
    for (int i = 0; i < 6; ++i) {
        server.route("/r" + QByteArray::number(i),
                     ScriptedResponse::redirect("/r" + QByteArray::number(i + 1)));
    }
    const QByteArray picture = test::encodedPicture(8, 6, "png");
    server.route("/r6", ScriptedResponse::ok(picture));
    ImageCache cache(clock);

    Webcam five;
    five.uri = server.url(QStringLiteral("/r1")).toString();
    EXPECT_EQ(test::readFile(test::wait(cache.getOrDownload(five))), picture);

    Webcam six;
    six.uri = server.url(QStringLiteral("/r0")).toString();
    EXPECT_THROW(test::wait(cache.getOrDownload(six)), StateError);
}

TEST(ImageCache, UnusableUrlsFailWithoutARequest) {
    test::TempDataDir dir;
    test::FakeClock clock;
    ImageCache cache(clock);
    for (const char* uri :
         {"", "not a url", "file:///etc/hostname", "ftp://127.0.0.1/x.jpg", "http:///x.jpg"}) {
        SCOPED_TRACE(uri);
        Webcam webcam;
        webcam.uri = QString::fromLatin1(uri);
        EXPECT_THROW(test::wait(cache.getOrDownload(webcam)), StateError);
    }
}

TEST(ImageCache, SameFileNameSharesOneFile) {
    test::TempDataDir dir;
    test::FakeClock clock;
    test::ScriptedHttpServer server;
    const QByteArray a1 = test::encodedPicture(8, 6, "png"), b1 = test::encodedPicture(6, 8, "png");
    server.route("/a/cam.jpg", ScriptedResponse::ok(a1));
    server.route("/b/cam.jpg", ScriptedResponse::ok(b1));
    ImageCache cache(clock);
    Webcam a, b;
    a.uri = server.url(QStringLiteral("/a/cam.jpg")).toString();
    b.uri = server.url(QStringLiteral("/b/cam.jpg")).toString();

    const QString first = test::wait(cache.getOrDownload(a));
    const QString second = test::wait(cache.getOrDownload(b, true));
    EXPECT_EQ(first, second);
    EXPECT_EQ(test::readFile(second), b1);
}

// Whatever a webcam sends, the picture on disk is only ever replaced by another picture.
TEST(ImageCache, BodiesThatAreNoPictureKeepTheOldFile) {
    const QByteArray jpeg = test::encodedPicture(16, 12, "jpg");
    QByteArray random(4096, 0);
    quint32 seed = 12345;
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    QByteArray pngZeroWidth = test::encodedPicture(8, 6, "png");
    pngZeroWidth.replace(16, 4, QByteArray(4, '\0'));
    const struct {
        const char* name;
        QByteArray body;
        bool accepted;
    } rows[] = {
        {"random bytes", random, false},
        {"empty body", {}, false},
        {"an HTML page", "<html><body>camera offline</body></html>", false},
        {"a JPEG start and noise", QByteArray("\xFF\xD8\xFF\xE0", 4) + random, false},
        {"a PNG signature and a broken header", pngZeroWidth.left(40), false},
        {"a JPEG", jpeg, true},
        {"a GIF", test::encodedPicture(8, 6, "gif"), true},
        {"a WebP", test::encodedPicture(8, 6, "webp"), true},
        {"a BMP", test::bmpPicture(8, 6), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ForcedDownload d = forceDownload(ScriptedResponse::ok(row.body));
        EXPECT_EQ(!d.failure, row.accepted);
        if (d.failure) {
            EXPECT_EQ(*d.failure, QStringLiteral("Bad state: Failed to download ") + d.uri);
        }
        EXPECT_EQ(d.file, row.accepted ? row.body : "OLD");
        EXPECT_EQ(d.files, 1);
    }
}

// A picture too large to become a wallpaper fails its download and names its size; one of
// exactly 100 million pixels is still taken.
TEST(ImageCache, PicturesOfMoreThanAHundredMillionPixelsKeepTheOldFile) {
    const struct {
        const char* name;
        QByteArray body;
        const char* refusal; // none: stored
    } rows[] = {
        {"PNG of 20000 x 20000", test::pngDeclaring(20000, 20000), "the picture is 20000 x 20000 pixels"},
        {"PNG bomb of 30000 x 30000", test::pngDeclaring(30000, 30000, qsizetype(16) << 20),
         "the picture is 30000 x 30000 pixels"},
        {"286-byte JPEG of 60000 x 60000", test::jpegDeclaring(60000, 60000),
         "the picture is 60000 x 60000 pixels"},
        {"BMP of 20000 x 5001", test::bmpDeclaring(20000, 5001), "the picture is 20000 x 5001 pixels"},
        {"PNG of 10000 x 10000", test::pngDeclaring(10000, 10000), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ForcedDownload d = forceDownload(ScriptedResponse::ok(row.body));
        if (!d.failure) {
            EXPECT_EQ(row.refusal, nullptr);
        } else {
            ASSERT_NE(row.refusal, nullptr) << d.failure->toStdString();
            EXPECT_EQ(*d.failure, QStringLiteral("Bad state: Failed to download ") + d.uri +
                                      QStringLiteral(": ") + QString::fromUtf8(row.refusal) +
                                      QStringLiteral(", more than 100 million"));
        }
        EXPECT_EQ(d.file, row.refusal ? "OLD" : row.body);
        EXPECT_EQ(d.files, 1);
    }
}

// A picture whose body ends early is a failed download, however it was framed: the first half
// of a JPEG still reads as one, so only the transfer can tell.
TEST(ImageCache, CutBodiesKeepTheOldFile) {
    const QByteArray jpeg = test::encodedPicture(256, 192, "jpg");
    const QByteArray packed = test::gzipped(jpeg);
    ScriptedResponse shortBody;
    shortBody.headers.emplaceBack("Content-Length", QByteArray::number(jpeg.size()));
    shortBody.framed = jpeg.left(jpeg.size() / 2);
    ScriptedResponse gzipCut = ScriptedResponse::ok(packed.left(packed.size() / 2));
    gzipCut.headers.emplaceBack("Content-Encoding", "gzip");
    ScriptedResponse gzipWhole = ScriptedResponse::ok(packed);
    gzipWhole.headers.emplaceBack("Content-Encoding", "gzip");
    const struct {
        const char* name;
        ScriptedResponse response;
        bool accepted;
    } rows[] = {
        {"shorter than its length", shortBody, false},
        {"gzip cut in half", gzipCut, false},
        {"gzip whole", gzipWhole, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ForcedDownload d = forceDownload(row.response);
        EXPECT_EQ(!d.failure, row.accepted);
        if (d.failure) {
            EXPECT_EQ(*d.failure, QStringLiteral("Bad state: Failed to download ") + d.uri);
        }
        EXPECT_EQ(d.file, row.accepted ? jpeg : "OLD");
        EXPECT_EQ(d.files, 1);
    }
}

// A stream behind a picture address, fast or slow, ends with a failure that names its limit.
TEST(ImageCache, BodyLimits) {
    const QByteArray jpeg = test::encodedPicture(16, 12, "jpg");
    ScriptedResponse flood = ScriptedResponse::ok(jpeg);
    flood.headers.emplaceBack("Content-Length", "1000000000");
    flood.trickleBytes = 1 << 20;
    flood.endless = true;
    ScriptedResponse trickle = ScriptedResponse::ok(jpeg + QByteArray(1000, 'x'));
    trickle.trickleBytes = 1;
    trickle.trickleEveryMs = 2;
    const struct {
        const char* name;
        ScriptedResponse response;
        bool oneBytePerSecond; // the clock moves a second per byte sent
        QString failure;
    } rows[] = {
        {"a body past 64 MiB", flood, false, QStringLiteral(": the picture is larger than 64 MiB")},
        {"one byte a second", trickle, true,
         QStringLiteral(": the picture was still arriving 120 s after the response head")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        test::FakeClock clock;
        test::ScriptedHttpServer server;
        server.route("/pic.jpg", row.response);
        Webcam webcam;
        webcam.uri = server.url(QStringLiteral("/pic.jpg")).toString();
        dir.write(QStringLiteral("local/vistaloom/pic.jpg"), "OLD");
        ImageCache cache(clock);
        qint64 seen = 0;
        std::function<void()> step;
        if (row.oneBytePerSecond) {
            step = [&] {
                if (server.trickled() > seen) {
                    seen = server.trickled();
                    clock.advance(1s);
                }
            };
        }
        const Duration started = clock.elapsed();
        try {
            test::wait(cache.getOrDownload(webcam, true), 60s, step);
            ADD_FAILURE() << "the download did not fail";
        } catch (const StateError& e) {
            EXPECT_EQ(e.printed(),
                      QStringLiteral("Bad state: Failed to download ") + webcam.uri + row.failure);
        }
        if (row.oneBytePerSecond) {
            // Neither the 30 s silence limit (every byte resets it) nor anything before 120 s.
            EXPECT_GE(clock.elapsed() - started, 120s);
            EXPECT_LE(clock.elapsed() - started, 125s);
        }
        EXPECT_EQ(test::readFile(dir.file(QStringLiteral("pic.jpg"))), "OLD");
        EXPECT_EQ(QDir(dir.dataDir()).entryList(QDir::Files).size(), 1);
    }
}

// Calls for one cache file while its downloads run, each webcam named apart, the server holding
// every body back until the test feeds it: which answer each call got, and how many transfers
// the server saw in all and at once.
struct SharedCall {
    const char* path; // on the server; every path ends in "cam.jpg", so all share one file
    bool force;
    int after; // made once the server has seen this many requests (0: with the first call)
};

struct SharedCallCase {
    const char* name;
    QList<SharedCall> calls;
    int requests;
    int atOnce;         // the most the server ever held at once
    QList<int> answers; // for each call, the answer it got: 1 for the server's first, and so on
};

TEST(ImageCache, CallsForOneFileShareItsDownload) {
    const char* a = "/a/cam.jpg";
    const char* b = "/b/cam.jpg";
    const QList<SharedCallCase> cases = {
        {"unforced calls join the running download",
         {{a, false, 0}, {a, false, 1}, {a, false, 1}, {a, false, 1}},
         1,
         1,
         {1, 1, 1, 1}},
        {"calls in the turn that started it share it, forced or not",
         {{a, false, 0}, {a, true, 0}, {a, true, 0}, {a, false, 0}},
         1,
         1,
         {1, 1, 1, 1}},
        {"an unforced call joins a forced download", {{a, true, 0}, {a, false, 1}}, 1, 1, {1, 1}},
        {"forced calls after its request share a download of their own",
         {{a, false, 0}, {a, true, 1}, {a, true, 1}, {a, false, 1}},
         2,
         2,
         {1, 2, 2, 1}},
        {"a forced call that finds both places taken waits for the next download",
         {{a, false, 0}, {a, true, 1}, {a, true, 2}, {a, true, 2}, {a, false, 2}},
         3,
         2,
         {1, 2, 3, 3, 1}},
        {"another address of the same file name gets a download of its own",
         {{a, false, 0}, {b, false, 1}, {b, true, 1}, {a, false, 1}},
         2,
         2,
         {1, 2, 2, 1}},
    };
    for (const SharedCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        test::FakeClock clock;
        test::ScriptedHttpServer server;
        QList<QByteArray> answers;
        const test::ScriptedHttpServer::Handler answer = [&answers](const test::RecordedRequest&) {
            answers << test::encodedPicture(8 + int(answers.size()), 6, "png");
            ScriptedResponse r = ScriptedResponse::ok(answers.constLast());
            r.holdAfter = 4;
            return r;
        };
        server.route(a, answer);
        server.route(b, answer);
        ImageCache cache(clock);

        QList<std::optional<QByteArray>> got(c.calls.size());
        int done = 0;
        const auto call = [&](SharedCall call, qsizetype slot) -> QCoro::Task<void> {
            Webcam webcam;
            webcam.location = QStringLiteral("Cam %1").arg(slot);
            webcam.uri = server.url(QString::fromLatin1(call.path)).toString();
            try {
                const QString file = co_await cache.getOrDownload(webcam, call.force);
                // Read at once: a later download may replace the file.
                got[slot] = test::readFile(file);
            } catch (...) {
            }
            ++done;
        };
        std::vector<QCoro::Task<void>> running;
        int mostAtOnce = 0;
        for (qsizetype i = 0; i < c.calls.size(); ++i) {
            // Calls due at once come in one turn of the event loop.
            if (server.requests().size() < c.calls[i].after) {
                ASSERT_TRUE(test::runUntil([&] {
                    mostAtOnce = std::max(mostAtOnce, server.held());
                    return server.requests().size() >= c.calls[i].after;
                }));
            }
            running.push_back(call(c.calls[i], i));
        }
        // One body at a time, each once the one before has closed its connection: by then its
        // callers have read the file, which a later download may replace.
        EXPECT_TRUE(test::runUntil([&] {
            mostAtOnce = std::max(mostAtOnce, server.held());
            if (server.openConnections() == server.held()) {
                server.feed(-1, 1);
            }
            return done == got.size();
        }));
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_LE(mostAtOnce, c.atOnce);
        // 0: no answer at all.
        QList<int> which;
        for (const auto& bytes : got) {
            which << (bytes ? int(answers.indexOf(*bytes)) + 1 : 0);
        }
        EXPECT_EQ(which, c.answers);
    }
}

// Callers of one download that stop wanting its picture before the rest of the body comes: once
// all of them have, the download ends at its next piece, nothing is written, and each hears so;
// a forced download queued behind it that nobody wants any more is never asked for.
TEST(ImageCache, ADownloadNobodyWaitsForEnds) {
    enum Wants { Stops, Keeps, Always }; // Always: the caller gives no way to ask
    struct Caller {
        bool force;
        Wants wants;
    };
    const struct {
        const char* name;
        QList<Caller> callers; // the first starts the download, the others come after its request
        int requests;
        QList<bool> pictures; // for each caller: it got the picture, else DownloadAbandoned
    } rows[] = {
        {"every caller stops wanting it", {{false, Stops}, {false, Stops}}, 1, {false, false}},
        {"one caller still wants it",
         {{false, Stops}, {false, Keeps}, {false, Stops}},
         1,
         {true, true, true}},
        {"a caller that cannot stop wanting it", {{false, Stops}, {false, Always}}, 1, {true, true}},
        {"a forced download queued behind it, nobody wanting either",
         {{false, Stops}, {true, Stops}},
         1,
         {false, false}},
        {"a forced download queued behind it and still wanted",
         {{false, Stops}, {true, Keeps}},
         2,
         {false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        test::FakeClock clock;
        test::ScriptedHttpServer server;
        const QByteArray picture = test::encodedPicture(8, 6, "png");
        ScriptedResponse held = ScriptedResponse::ok(picture);
        held.holdAfter = 4;
        server.route("/cam.jpg", held);
        Webcam webcam;
        webcam.uri = server.url(QStringLiteral("/cam.jpg")).toString();
        ImageCache cache(clock);

        bool stopped = false;
        QList<std::optional<bool>> got(row.callers.size());
        const auto call = [&](Caller caller, qsizetype slot) -> QCoro::Task<void> {
            ImageCache::Wanted wanted;
            if (caller.wants != Always) {
                wanted = [&stopped, stops = caller.wants == Stops] { return !(stops && stopped); };
            }
            try {
                co_await cache.getOrDownload(webcam, caller.force, wanted);
                got[slot] = true;
            } catch (const DownloadAbandoned& e) {
                EXPECT_EQ(e.printed(), QStringLiteral("Bad state: Failed to download ") + webcam.uri +
                                           QStringLiteral(": nobody waits for the picture any more"));
                got[slot] = false;
            }
        };
        std::vector<QCoro::Task<void>> running;
        running.push_back(call(row.callers.front(), 0));
        ASSERT_TRUE(test::runUntil([&] { return server.held() == 1; }));
        for (qsizetype i = 1; i < row.callers.size(); ++i) {
            running.push_back(call(row.callers[i], i));
        }
        stopped = true;
        EXPECT_TRUE(test::runUntil([&] {
            server.feed();
            return std::all_of(got.cbegin(), got.cend(), [](const auto& g) { return g.has_value(); });
        }));
        EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }));
        EXPECT_EQ(server.requests().size(), row.requests);
        QList<bool> pictures;
        for (const auto& g : got) {
            pictures << g.value_or(false);
        }
        EXPECT_EQ(pictures, row.pictures);
        const bool stored = row.pictures.contains(true);
        EXPECT_EQ(QFileInfo::exists(dir.file(QStringLiteral("cam.jpg"))), stored);
        if (stored) {
            EXPECT_EQ(test::readFile(dir.file(QStringLiteral("cam.jpg"))), picture);
        }
        EXPECT_EQ(QDir(dir.dataDir()).entryList(QDir::Files).size(), stored ? 1 : 0);
    }
}

// A caller that comes back for the picture once a download was given up, before that download
// has ended (the user returns to the location), gets a download of its own and the picture, not
// a failure of the one given up.
TEST(ImageCache, CallerComingBackToADownloadBeingGivenUpGetsAFreshOne) {
    test::TempDataDir dir;
    test::FakeClock clock;
    test::ScriptedHttpServer server;
    const QByteArray picture = test::encodedPicture(8, 6, "png");
    ScriptedResponse held = ScriptedResponse::ok(picture);
    held.holdAfter = 4;
    server.route("/cam.jpg", held);
    Webcam webcam;
    webcam.uri = server.url(QStringLiteral("/cam.jpg")).toString();
    ImageCache cache(clock);

    std::optional<std::string> first;
    std::optional<std::string> again;
    const auto call = [&cache, &webcam](std::optional<std::string>& got,
                                        ImageCache::Wanted wanted) -> QCoro::Task<void> {
        try {
            const QString file = co_await cache.getOrDownload(webcam, false, wanted);
            got = test::readFile(file).toBase64().toStdString();
        } catch (const DownloadAbandoned&) {
            got = "abandoned";
        } catch (const StateError& e) {
            got = e.printed().toStdString();
        }
    };
    std::vector<QCoro::Task<void>> running;
    bool stopped = false;
    bool cameBack = false;
    running.push_back(call(first, [&] {
        if (stopped && !cameBack) {
            cameBack = true;
            // The next turn of the loop, while the transfer that was just told no winds down.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { running.push_back(call(again, {})); },
                Qt::QueuedConnection);
        }
        return !stopped;
    }));
    ASSERT_TRUE(test::runUntil([&] { return server.held() == 1; }));
    stopped = true;

    EXPECT_TRUE(test::runUntil([&] {
        server.feed();
        return first && again;
    }));
    EXPECT_EQ(first, "abandoned");
    EXPECT_EQ(again, picture.toBase64().toStdString());
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(test::readFile(dir.file(QStringLiteral("cam.jpg"))), picture);
}

} // namespace
} // namespace vl
