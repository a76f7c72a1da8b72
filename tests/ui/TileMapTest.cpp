/*
 * Tests TileMap against a scripted HTTP server on the loopback address, with a temporary data
 * folder whose tile-cache folder is shared by every map one test creates. A test builds options
 * that point the URL template at the server and shows a map. It then pumps events with runUntil
 * until the tile counters settle, and checks the server's recorded requests, the counters
 * tilesInMemory and tilesLoading, and the colour of grabbed pixels. The fixture's fallback answers
 * every request with a green tile that stays fresh for an hour, and tests swap the fallback to
 * script failures, validators or delays.
 */
#include <algorithm>
#include <cmath>
#include <csignal>

#include <sys/resource.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMap>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSet>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "ui/widgets/TileMap.h"

namespace vl::test {
namespace {

using M = WebMercator;

// Encodes a solid 256×256 picture, the size of one tile, as PNG bytes, so a tile decoded from it
// fills its square and any pixel of it shows the colour.
QByteArray png(QColor color) {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A good tile with max-age=3600, so a kept copy counts as fresh for an hour; the default colour is
// the one tests look for at the map's centre pixel.
ScriptedResponse tile(QColor color = QColor(10, 120, 40)) {
    ScriptedResponse r = ScriptedResponse::ok(png(color), "image/png");
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    return r;
}

// The framing goes in `framed` rather than `body`, so a test can hand over chunks that are cut
// short or malformed.
ScriptedResponse chunkedTile(QByteArray chunks) {
    ScriptedResponse r;
    r.headers = {{"Content-Type", "image/png"}, {"Transfer-Encoding", "chunked"}};
    r.framed = std::move(chunks);
    return r;
}

class TileMapTest : public ::testing::Test {
protected:
    // Any request not otherwise scripted gets the green, fresh tile.
    void SetUp() override {
        server.setFallback([](const RecordedRequest&) { return tile(); });
    }

    // At zoom 2 there are 4×4 tiles of 256 pixels, and the centre 0,0 lies at world pixel 512,512;
    // a 256-pixel view spans 384..640 on both axes, which covers columns 1–2 and rows 1–2, hence
    // the four tiles the tests expect. minZoom 2 and maxZoom 12 are the bounds the wheel test
    // reaches.
    TileMap::Options options(M::LatLng center = {0, 0}, double zoom = 2) const {
        TileMap::Options o;
        o.initialCenter = center;
        o.initialZoom = zoom;
        o.minZoom = 2;
        o.maxZoom = 12;
        // The port is known only once the server listens, so the template is built on each call.
        o.urlTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server.port());
        o.headers = {{"User-Agent", "VistaloomTileMap/0.1.7 (vistaloom)"}};
        return o;
    }

    // The map is shown because a hidden map holds no tiles in memory; the default size gives the
    // four-tile view worked out in options().
    std::unique_ptr<TileMap> shown(TileMap::Options o, QSize size = {256, 256}) {
        auto map = std::make_unique<TileMap>(std::move(o));
        map->resize(size);
        map->show();
        return map;
    }

    // A set, so the order of requests and any repeats do not matter to comparisons.
    QSet<QByteArray> paths() const {
        QSet<QByteArray> all;
        for (const RecordedRequest& r : server.requests()) {
            all.insert(r.path());
        }
        return all;
    }

    using Answers = QList<std::pair<const char*, ScriptedResponse>>;

    // Each answer, served for every tile of a fresh map, leaves the map's background showing.
    void expectTheBackground(const Answers& answers) {
        for (const auto& [name, answer] : answers) {
            SCOPED_TRACE(name);
            TempDataDir own; // a cache of its own, so nothing from an earlier answer is kept
            // Captured by value, so the fallback keeps its own answer after this loop step ends.
            const ScriptedResponse r = answer;
            server.setFallback([r](const RecordedRequest&) { return r; });
            // The server keeps the requests of earlier answers, so counts are taken from here.
            const int before = int(server.requests().size());
            auto map = shown(options());
            ASSERT_TRUE(
                runUntil([&] { return server.requests().size() >= before + 4 && map->tilesLoading() == 0; }));
            EXPECT_EQ(map->tilesInMemory(), 0);
            // The centre pixel is where the four tiles meet; grey there means none of them was
            // drawn.
            EXPECT_EQ(QColor(map->grab().toImage().pixel(128, 128)), QColor(224, 224, 224));

            // Repaints and small moves that keep the tiles in view do not ask again.
            map->setCamera(M::panned(map->camera(), 3, 0));
            // Gives a new request time to go out before the count.
            test::processEvents(50ms);
            EXPECT_EQ(server.requests().size(), before + 4);
        }
    }

    // Waits for spawned work before the server and data folder are destroyed.
    void TearDown() override { waitForSpawned(); }

    // Declared before the server, so it is destroyed after it.
    TempDataDir dir;
    ScriptedHttpServer server;
};

TEST_F(TileMapTest, FetchesExactlyTheTilesInViewWithOneAgent) {
    auto map = shown(options());
    // Four tiles, as worked out in options(), and no more.
    ASSERT_TRUE(runUntil([&] { return map->tilesInMemory() == 4; }));
    // Level 2, columns 1–2, rows 1–2.
    EXPECT_EQ(paths(), (QSet<QByteArray>{"/2/1/1.png", "/2/2/1.png", "/2/1/2.png", "/2/2/2.png"}));
    for (const RecordedRequest& r : server.requests()) {
        EXPECT_EQ(r.header("User-Agent").toStdString(), "VistaloomTileMap/0.1.7 (vistaloom)");
        // A no-cache request would make every tile server send the tile again.
        EXPECT_TRUE(r.header("Cache-Control").isEmpty()) << r.header("Cache-Control").toStdString();
        EXPECT_TRUE(r.header("Pragma").isEmpty());
    }
    // The fallback's green, drawn at the centre.
    EXPECT_EQ(QColor(map->grab().toImage().pixel(128, 128)), QColor(10, 120, 40));
}

TEST_F(TileMapTest, TilesOfOneMapShareConnections) {
    auto map = shown(options());
    ASSERT_TRUE(runUntil([&] { return map->tilesInMemory() == 4; }));
    // At zoom 3 the centre sits at world pixel 1024,1024 and the view spans 896..1152, which is
    // columns and rows 3–4: four new tiles, none shared with level 2, so eight requests in all.
    map->setCamera(M::zoomedAbout(map->camera(), 256, 256, {128, 128}, 3));
    ASSERT_TRUE(runUntil([&] { return map->tilesLoading() == 0 && server.requests().size() == 8; }));
    // Fewer connections than requests means at least one connection carried more than one tile.
    EXPECT_LT(server.connections(), 8);
}

// Tiles still on their way when the map goes land in the cache all the same.
TEST_F(TileMapTest, AMapClosedWhileTilesLoadKeepsThemForTheNext) {
    server.setFallback([](const RecordedRequest&) {
        ScriptedResponse r = tile();
        // Holds each answer 100 ms, so all four are still on their way when the map is destroyed.
        r.delayMs = 100;
        return r;
    });
    auto first = shown(options());
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 4; }));
    EXPECT_EQ(first->tilesLoading(), 4);
    // Destroyed with all four requests in flight.
    first.reset();
    // The downloads outlive the map; waiting lets them finish writing to the cache.
    ASSERT_TRUE(waitForSpawned());

    auto second = shown(options());
    ASSERT_TRUE(runUntil([&] { return second->tilesInMemory() == 4; }));
    // No request beyond the first four: the second map read every tile from disk.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(TileMapTest, TilesComeFromTheCachesWithoutTheNetwork) {
    auto first = shown(options());
    ASSERT_TRUE(runUntil([&] { return first->tilesInMemory() == 4; }));
    const int asked = int(server.requests().size());
    EXPECT_EQ(asked, 4);

    // Shown again and repainted: from memory. Hidden and shown: from the disk cache.
    first->update();
    first->grab();
    first->hide();
    // Hiding frees the tiles held in memory.
    EXPECT_EQ(first->tilesInMemory(), 0);
    first->show();
    ASSERT_TRUE(runUntil([&] { return first->tilesInMemory() == 4; }));

    // A new map on the same data folder finds the tiles on disk, still fresh.
    first.reset();
    auto second = shown(options());
    ASSERT_TRUE(runUntil([&] { return second->tilesInMemory() == 4; }));
    // Neither the re-show nor the new map asked the server again.
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("tile-cache"))).exists());
}

TEST_F(TileMapTest, BrokenTilesLeaveTheBackground) {
    // A red PNG whose prefixes make the truncated answers below; any red at the centre would mean
    // a broken tile was drawn.
    const QByteArray cut = png(Qt::red);
    const Answers answers = {
        {"not found",
         [] {
             ScriptedResponse r = tile(Qt::red);
             // A real picture with a failing status, so only the status can refuse it.
             r.status = 404;
             return r;
         }()},
        {"empty", ScriptedResponse::ok({}, "image/png")},
        {"not a picture", ScriptedResponse::ok("<html>busy</html>", "text/html")},
        {"cut short",
         [&] {
             ScriptedResponse r = tile(Qt::red);
             // The connection closes halfway through the body.
             r.cutAfter = r.body.size() / 2;
             return r;
         }()},
        {"truncated body", ScriptedResponse::ok(cut.left(cut.size() / 3), "image/png")},
        {"far larger than a tile",
         [] {
             // A few kilobytes that would take 100 MB as the painter holds them.
             QImage huge(5000, 5000, QImage::Format_Mono);
             // 5000 × 5000 pixels at 4 bytes each is 100,000,000 bytes once decoded, from a
             // one-bit picture that compresses to little.
             huge.fill(1);
             QByteArray bytes;
             QBuffer buffer(&bytes);
             buffer.open(QIODevice::WriteOnly);
             huge.save(&buffer, "PNG");
             return ScriptedResponse::ok(bytes, "image/png");
         }()},
        // Ends at 4 MiB rather than when the server stops or memory runs out.
        {"without end",
         [] {
             ScriptedResponse r = tile(Qt::red);
             // Announces a billion bytes and sends 1 MiB at a time without ending.
             r.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("1000000000")));
             r.trickleBytes = 1 << 20;
             r.endless = true;
             return r;
         }()},
        {"chunked, cut in the middle", chunkedTile(ScriptedResponse::chunked(cut, 100).left(cut.size() / 2))},
        // Past the cap in chunks that never close.
        {"chunked, without end",
         [] {
             ScriptedResponse r = chunkedTile({});
             // The size line is hexadecimal 10000, which is 65536 bytes, the 64 KiB that follow,
             // so each chunk is well formed and only the running total exceeds the cap.
             r.body = "10000\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
             r.trickleBytes = 1 << 20;
             r.endless = true;
             return r;
         }()},
    };
    expectTheBackground(answers);
}

// Chunked tiles whose every picture byte arrived but whose framing says the body did not end: a
// close before the closing chunk, or a size line that is not hexadecimal. The picture would
// decode, so only the framing can refuse it.
TEST_F(TileMapTest, ChunkedTilesThatDoNotEndLeaveTheBackground) {
    // The whole picture framed in chunks of 100 bytes, ending with the closing chunk "0\r\n\r\n".
    const QByteArray whole = ScriptedResponse::chunked(png(Qt::red), 100);
    QByteArray badLine = whole;
    // Swaps the 5-byte closing chunk for a chunk whose size line is "zz", followed by a proper
    // closing chunk.
    badLine.replace(badLine.size() - 5, 5, "zz\r\n" + QByteArray(100, 'x') + "\r\n0\r\n\r\n");
    expectTheBackground({
        {"no closing chunk", chunkedTile(whole.chopped(5))},
        {"size line not hexadecimal", chunkedTile(badLine)},
    });
}

TEST_F(TileMapTest, AFailedTileIsAskedAgainWhenItComesBackIntoView) {
    server.setFallback([](const RecordedRequest&) {
        ScriptedResponse r = tile();
        // Every tile fails at first.
        r.status = 503;
        return r;
    });
    auto map = shown(options());
    // All four have been asked and have failed.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 4 && map->tilesLoading() == 0; }));
    server.setFallback([](const RecordedRequest&) { return tile(); });

    const TileMap::Camera home = map->camera();
    map->setCamera(M::panned(home, 2000, 0)); // off the world: nothing in view
    test::processEvents(20ms);
    // With nothing in view, nothing is asked.
    EXPECT_EQ(server.requests().size(), 4);
    map->setCamera(home);
    ASSERT_TRUE(runUntil([&] { return map->tilesInMemory() == 4; }));
    // Four more requests: a failure is not kept as the tile's answer.
    EXPECT_EQ(server.requests().size(), 8);
}

// A tile that may not be shown without asking, with the validators to ask with.
ScriptedResponse staleTile(QColor color) {
    ScriptedResponse r = ScriptedResponse::ok(png(color), "image/png");
    // no-cache allows showing the kept copy only after asking the server; ETag and Last-Modified
    // are the validators sent back.
    r.headers.emplaceBack("Cache-Control", "no-cache");
    r.headers.emplaceBack("ETag", "\"v1\"");
    r.headers.emplaceBack("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT");
    return r;
}

// Every file below the folder, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden files and subfolders are included, so every file the cache writes is counted.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, readFile(path));
    }
    return files;
}

TEST_F(TileMapTest, AStaleTileIsAskedAboutAndNotModifiedShowsTheKeptOne) {
    server.setFallback([](const RecordedRequest& r) {
        // A request without the kept ETag gets the full tile; one with it gets a 304 that makes
        // the copy fresh for an hour.
        if (r.header("If-None-Match") != "\"v1\"") {
            return staleTile(QColor(10, 120, 40));
        }
        ScriptedResponse same;
        same.status = 304;
        same.headers = {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=3600"}};
        return same;
    });
    auto first = shown(options());
    ASSERT_TRUE(runUntil([&] { return first->tilesInMemory() == 4; }));
    ASSERT_EQ(server.requests().size(), 4);
    // The first map had nothing kept, so it sent no validator.
    EXPECT_TRUE(server.requests()[0].header("If-None-Match").isEmpty());
    first.reset();
    const QMap<QString, QByteArray> kept = filesBelow(dir.file(QStringLiteral("tile-cache")));

    // The answer carries no picture: what shows is the tile from disk.
    auto second = shown(options());
    ASSERT_TRUE(runUntil([&] { return second->tilesInMemory() == 4; }));
    ASSERT_EQ(server.requests().size(), 8);
    // Requests 4–7 are the second map's, and each carries both validators taken from the kept
    // answer.
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(server.requests()[i].header("If-None-Match"), "\"v1\"");
        EXPECT_EQ(server.requests()[i].header("If-Modified-Since"), "Tue, 15 Dec 2026 10:00:00 GMT");
    }
    // Green drawn from the disk copy, since the 304 carried no picture.
    EXPECT_EQ(QColor(second->grab().toImage().pixel(128, 128)), QColor(10, 120, 40));
    second.reset();

    // The answer made them fresh for an hour.
    auto third = shown(options());
    ASSERT_TRUE(runUntil([&] { return third->tilesInMemory() == 4; }));
    // Fresh after the 304, so the third map asks nothing.
    EXPECT_EQ(server.requests().size(), 8);
    // Only the file count is compared: a 304 adds no files to the cache.
    EXPECT_EQ(filesBelow(dir.file(QStringLiteral("tile-cache"))).size(), kept.size());
}

TEST_F(TileMapTest, AKeptTileIsShownWithoutAskingForAsLongAsItIsFresh) {
    FakeClock clock;
    server.setFallback([](const RecordedRequest& r) {
        ScriptedResponse answer = ScriptedResponse::ok(png(QColor(10, 120, 40)), "image/png");
        if (r.header("If-None-Match") == "\"v1\"") {
            answer = ScriptedResponse();
            answer.status = 304;
        }
        answer.headers.emplaceBack("Cache-Control", "max-age=3600");
        answer.headers.emplaceBack("ETag", "\"v1\"");
        return answer;
    });
    TileMap::Options o = options();
    // The map reads time from the fake clock, so freshness follows clock.advance.
    o.clock = &clock;
    // Each call shows a new map, which is destroyed when the lambda returns, and gives the total
    // number of requests so far.
    const auto showAndCount = [&] {
        auto map = shown(o);
        EXPECT_TRUE(runUntil([&] { return map->tilesInMemory() == 4; }));
        return server.requests().size();
    };
    EXPECT_EQ(showAndCount(), 4);
    // 59 minutes is under the 3600-second max-age, so nothing is asked.
    clock.advance(59min);
    EXPECT_EQ(showAndCount(), 4);
    // 61 minutes in all: stale, so each of the four tiles is revalidated and answered with a 304.
    clock.advance(2min);
    EXPECT_EQ(showAndCount(), 8);
    EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"v1\"");
    // The 304 counts from when it came.
    clock.advance(59min);
    // 59 minutes after the 304 and 120 after the first answer, yet still fresh.
    EXPECT_EQ(showAndCount(), 8);
}

// Someone offline, or a tile server in trouble, still gets the map they had.
TEST_F(TileMapTest, AStaleTileShowsWhenTheServerFails) {
    // Each entry breaks the server between the first map and the second; the unique_ptr lets
    // "server gone" destroy it outright.
    const QList<std::pair<const char*, std::function<void(std::unique_ptr<ScriptedHttpServer>&)>>> failures =
        {
            {"server gone", [](std::unique_ptr<ScriptedHttpServer>& s) { s.reset(); }},
            {"server error",
             [](std::unique_ptr<ScriptedHttpServer>& s) {
                 s->setFallback([](const RecordedRequest&) {
                     ScriptedResponse r = ScriptedResponse::ok("overloaded", "text/plain");
                     r.status = 503;
                     return r;
                 });
             }},
            {"not a picture",
             [](std::unique_ptr<ScriptedHttpServer>& s) {
                 s->setFallback(
                     [](const RecordedRequest&) { return ScriptedResponse::ok("<html>", "text/html"); });
             }},
            {"connection cut",
             [](std::unique_ptr<ScriptedHttpServer>& s) {
                 s->setFallback([](const RecordedRequest&) {
                     ScriptedResponse r = tile(Qt::red);
                     r.cutAfter = 0;
                     return r;
                 });
             }},
        };
    for (const auto& [name, fail] : failures) {
        SCOPED_TRACE(name);
        // A cache of its own for each failure, so every case starts with nothing kept.
        TempDataDir own;
        auto tiles = std::make_unique<ScriptedHttpServer>();
        // Stale tiles, so the second map must ask before showing what it kept.
        tiles->setFallback([](const RecordedRequest&) { return staleTile(QColor(10, 120, 40)); });
        TileMap::Options o = options();
        o.urlTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(tiles->port());
        {
            auto first = shown(o);
            ASSERT_TRUE(runUntil([&] { return first->tilesInMemory() == 4; }));
        }
        fail(tiles);
        auto second = shown(o);
        ASSERT_TRUE(runUntil(
            [&] { return second->tilesLoading() == 0 && (!tiles || tiles->requests().size() == 8); }));
        // The kept stale copies, not the failed answers.
        EXPECT_EQ(second->tilesInMemory(), 4);
        EXPECT_EQ(QColor(second->grab().toImage().pixel(128, 128)), QColor(10, 120, 40));
    }
}

// Lowers the size a file of this process may grow to for the scope. Past it a write comes back
// short, as on a full disk (SIGXFSZ, which would end the process, is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_old);
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, and never above the hard limit, which setrlimit would
        // refuse; the hard limit stays as it was so the destructor can restore the old pair.
        const rlimit small{std::min(bytes, _old.rlim_max), _old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _old{};
    void (*_oldHandler)(int) = nullptr;
};

TEST_F(TileMapTest, ACacheWriteThatFailsKeepsTheOldTileFile) {
    server.setFallback([](const RecordedRequest&) { return staleTile(QColor(10, 120, 40)); });
    {
        auto first = shown(options());
        ASSERT_TRUE(runUntil([&] { return first->tilesInMemory() == 4; }));
    }
    const QString cache = dir.file(QStringLiteral("tile-cache"));
    const QMap<QString, QByteArray> before = filesBelow(cache);
    ASSERT_FALSE(before.isEmpty());

    // The server has a new picture, which reaches the screen but not the disk.
    server.setFallback([](const RecordedRequest&) { return tile(Qt::red); });
    {
        // Within this scope no file of the process can grow past 64 bytes.
        FileSizeLimit full(64);
        auto second = shown(options());
        // Also waits for loading to end, so every cache write happens while the limit holds.
        ASSERT_TRUE(runUntil([&] { return second->tilesInMemory() == 4 && second->tilesLoading() == 0; }));
        // The new red tile reaches the screen even though the write failed.
        EXPECT_EQ(QColor(second->grab().toImage().pixel(128, 128)), QColor(Qt::red));
    }
    EXPECT_EQ(server.requests().size(), 8);
    // Byte for byte what was there before: the failed write did not replace any old file.
    EXPECT_EQ(filesBelow(cache), before);

    // A cache folder that cannot be made: the tiles come from the network all the same.
    TileMap::Options o = options();
    // dir.write makes a plain file, so a folder below it cannot be created.
    o.cacheDir = dir.write(QStringLiteral("not-a-folder"), "x") + QStringLiteral("/tiles");
    auto third = shown(o);
    ASSERT_TRUE(runUntil([&] { return third->tilesInMemory() == 4; }));
    EXPECT_EQ(QColor(third->grab().toImage().pixel(128, 128)), QColor(Qt::red));
}

TEST_F(TileMapTest, DragPansAndTheWheelZoomsAboutThePointer) {
    QWidget window;
    window.resize(400, 300);
    // A child map filling a 400×300 window at zoom 4, centred on 20,10.
    auto* map = new TileMap(options({20, 10}, 4), &window);
    map->setGeometry(window.rect());
    QList<M::LatLng> taps;
    TileMap::Options o = map->options();
    window.show();

    const QPoint from(100, 100), to(160, 130);
    // The map point under the press, which must end up under the release.
    const M::LatLng grabbed = M::toLatLng(map->camera(), 400, 300, {100, 100});
    QTest::mousePress(map, Qt::LeftButton, {}, from);
    QTest::mouseMove(map, from + QPoint(4, 4));
    QTest::mouseMove(map, to);
    QTest::mouseRelease(map, Qt::LeftButton, {}, to);
    const M::Point now = M::toScreen(map->camera(), 400, 300, grabbed);
    EXPECT_NEAR(now.x, to.x(), 1e-6);
    EXPECT_NEAR(now.y, to.y(), 1e-6);

    const auto wheel = [&](QPointF at, int delta) {
        QWheelEvent e(at, map->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(map, &e);
    };
    const QPointF pointer(300, 80);
    const M::LatLng under = M::toLatLng(map->camera(), 400, 300, {pointer.x(), pointer.y()});
    // 240 wheel units raise the zoom by one level, 4 to 5, about the pointer.
    wheel(pointer, 240);
    EXPECT_DOUBLE_EQ(map->camera().zoom, 5);
    const M::Point kept = M::toScreen(map->camera(), 400, 300, under);
    EXPECT_NEAR(kept.x, pointer.x(), 1e-6);
    EXPECT_NEAR(kept.y, pointer.y(), 1e-6);
    // 4800 units would be 20 levels; the zoom stops at maxZoom 12.
    wheel(pointer, 120 * 40);
    EXPECT_DOUBLE_EQ(map->camera().zoom, 12);
    // Far past minZoom, so the zoom stops at 2, and so does the tile level.
    wheel(pointer, -120 * 80);
    EXPECT_DOUBLE_EQ(map->camera().zoom, 2);
    EXPECT_EQ(map->tileLevel(), 2);

    // A touchpad pinch, as the platform reports it: a magnification of +100 % is one level.
    const QPointF pinchAt(50, 250);
    const M::LatLng pinched = M::toLatLng(map->camera(), 400, 300, {pinchAt.x(), pinchAt.y()});
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, pinchAt,
                              pinchAt, map->mapToGlobal(pinchAt), 1.0, {});
    // Magnification 1.0 takes zoom 2 to 3, again about the point under the gesture.
    QApplication::sendEvent(map, &pinch);
    EXPECT_NEAR(map->camera().zoom, 3, 1e-9);
    const M::Point held = M::toScreen(map->camera(), 400, 300, pinched);
    EXPECT_NEAR(held.x, pinchAt.x(), 1e-6);
    EXPECT_NEAR(held.y, pinchAt.y(), 1e-6);
}

TEST_F(TileMapTest, AClickGivesThePointUnderIt) {
    std::optional<M::LatLng> tapped;
    TileMap::Options o = options({20, 10}, 4);
    o.onTap = [&](M::LatLng p) { tapped = p; };
    auto map = shown(std::move(o), {400, 300});
    // The centre of a 400×300 map is the camera's centre, 20,10.
    QTest::mouseClick(map.get(), Qt::LeftButton, {}, QPoint(200, 150));
    ASSERT_TRUE(tapped.has_value());
    EXPECT_NEAR(tapped->lat, 20, 1e-9);
    EXPECT_NEAR(tapped->lng, 10, 1e-9);

    // A press that turns into a drag only pans.
    tapped.reset();
    QTest::mousePress(map.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(map.get(), QPoint(230, 150));
    // A 30-pixel move between press and release makes this a drag, not a tap.
    QTest::mouseRelease(map.get(), Qt::LeftButton, {}, QPoint(230, 150));
    EXPECT_FALSE(tapped.has_value());
}

} // namespace
} // namespace vl::test
