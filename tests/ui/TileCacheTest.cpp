/*
 * Tests a disk cache of map tiles. It covers how long a response stays fresh by its headers, how a
 * kept tile is asked about again with its validators and renewed by a 304, what must not be
 * stored, how damaged or foreign files read as misses, and how the least recently used files are
 * dropped under a size cap. Every test runs in a TempDataDir folder with a FakeClock started at
 * one fixed moment, so freshness and order of use change only when a test moves the clock. The
 * parameterised suite plants links, a FIFO, a folder or an oversized file where a tile belongs,
 * then requires a miss and a regular file after the next store.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "ui/widgets/TileCache.h"

namespace vl::test {
namespace {

// The moment each response is taken to arrive. The Date and Expires headers in the freshness table
// are written relative to it, so each row's lifetime comes out as a whole number of seconds.
const QDateTime received(QDate(2026, 12, 16), QTime(8, 0), Qt::UTC);

// A 200 answer with the given body and headers, which is what store expects for a new tile.
HttpResponse response(QByteArray body, HttpHeaders headers) {
    HttpResponse r;
    r.status = 200;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Addresses differ only in one path segment, so each x names a separate tile and its own file.
QUrl tileAt(int x) {
    return QUrl(QStringLiteral("https://tiles.example/5/%1/9.png").arg(x));
}

// Lists plain files only, hidden ones included and sorted by name, so a subfolder such as the
// leftover's is not counted.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(TileCache, FreshnessFollowsTheResponse) {
    const struct {
        const char* name;
        HttpHeaders headers;
        // Expected seconds from `received` to freshUntil. The value never goes below zero: max-age
        // 60 with Age 600 would give -540, yet the row expects 0.
        qint64 freshSeconds; // 0: stale from the start
    } rows[] = {
        {"max-age", {{"Cache-Control", "max-age=3600"}}, 3600},
        {"max-age less the time spent in caches",
         {{"Cache-Control", "public, max-age=3600"}, {"Age", "600"}},
         3000},
        {"older than its max-age already", {{"Cache-Control", "max-age=60"}, {"Age", "600"}}, 0},
        {"max-age before Expires",
         {{"Cache-Control", "max-age=60"}, {"Expires", "Wed, 16 Dec 2026 09:00:00 GMT"}},
         60},
        {"Expires against the server's own Date",
         {{"Date", "Wed, 16 Dec 2026 07:00:00 GMT"}, {"Expires", "Wed, 16 Dec 2026 08:00:00 GMT"}},
         3600},
        {"Expires in older forms",
         {{"Date", "Wed Dec 16 08:00:00 2026"}, {"Expires", "Wednesday, 16-Dec-26 08:30:00 GMT"}},
         1800},
        {"Expires not a date", {{"Expires", "0"}}, 0},
        {"a tenth of the time since the last change",
         {{"Date", "Wed, 16 Dec 2026 08:00:00 GMT"}, {"Last-Modified", "Sun, 06 Dec 2026 08:00:00 GMT"}},
         86400},
        {"nothing to go by", {}, 0},
        {"max-age=0", {{"Cache-Control", "max-age=0"}}, 0},
        {"max-age not a number",
         {{"Cache-Control", "max-age=soon"}, {"Expires", "Wed, 16 Dec 2026 09:00:00 GMT"}},
         0},
        {"no-cache beside max-age", {{"Cache-Control", "max-age=3600, no-cache"}}, 0},
        {"directives over two fields", {{"Cache-Control", "public"}, {"cache-control", "MAX-AGE=120"}}, 120},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Worked rows: max-age 3600 less Age 600 gives 3000. Expires one hour after the server's
        // Date gives 3600, whatever the local clock says. Last-Modified ten days before Date gives
        // 864000 seconds, of which a tenth is 86400.
        EXPECT_EQ(received.secsTo(TileCache::freshUntil(row.headers, received)), row.freshSeconds);
    }
}

TEST(TileCache, AKeptTileIsAskedAboutOnceStaleAndANotModifiedMakesItFreshAgain) {
    TempDataDir dir;
    FakeClock clock(received);
    const QString folder = dir.root() + QStringLiteral("/tiles");
    // A first cache writes the tile and is destroyed at once. The second cache finds it only by
    // reading the folder from disk.
    TileCache(folder, 1 << 20, 1 << 20, clock)
        .store(tileAt(1), response("picture", {{"Cache-Control", "max-age=3600"},
                                               {"ETag", "\"a1\""},
                                               {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"},
                                               {"Set-Cookie", "id=1"}}));

    TileCache cache(folder, 1 << 20, 1 << 20, clock);
    EXPECT_FALSE(cache.find(tileAt(2)));
    std::optional<TileCache::Entry> kept = cache.find(tileAt(1));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, "picture");
    EXPECT_TRUE(cache.isFresh(*kept));
    // Fresh ends exactly at max-age: after 3600 seconds the tile is already stale.
    clock.advance(std::chrono::seconds(3600));
    EXPECT_FALSE(cache.isFresh(*kept));
    // Only ETag and Last-Modified become conditional headers; Set-Cookie and Cache-Control are not
    // sent back.
    EXPECT_EQ(
        TileCache::validators(*kept),
        (HttpHeaders{{"If-None-Match", "\"a1\""}, {"If-Modified-Since", "Tue, 15 Dec 2026 10:00:00 GMT"}}));

    HttpResponse notModified;
    notModified.status = 304;
    notModified.headers = {{"Cache-Control", "max-age=7200"}, {"ETag", "\"a2\""}};
    // The 304 keeps the stored body and Last-Modified but takes its own ETag and max-age. The 7200
    // seconds count from the clock's time now, which is why 7199 seconds later the tile is still
    // fresh.
    cache.refresh(tileAt(1), *kept, notModified);
    kept = cache.find(tileAt(1));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, "picture");
    clock.advance(std::chrono::seconds(7199));
    EXPECT_TRUE(cache.isFresh(*kept));
    EXPECT_EQ(
        TileCache::validators(*kept),
        (HttpHeaders{{"If-None-Match", "\"a2\""}, {"If-Modified-Since", "Tue, 15 Dec 2026 10:00:00 GMT"}}));
    // Refreshing rewrites the tile's one file rather than adding a second.
    EXPECT_EQ(filesIn(folder).size(), 1);
}

TEST(TileCache, WhatMayNotBeStoredIsNotKept) {
    TempDataDir dir;
    FakeClock clock(received);
    TileCache cache(dir.root(), 1 << 20, 1 << 20, clock);
    cache.store(tileAt(1), response("secret", {{"Cache-Control", "private, no-store"}}));
    EXPECT_FALSE(cache.find(tileAt(1)));

    // A new answer that may not be stored takes the older tile with it; so does a 304 saying so.
    cache.store(tileAt(2), response("old", {{"Cache-Control", "max-age=60"}}));
    ASSERT_TRUE(cache.find(tileAt(2)));
    cache.store(tileAt(2), response("new", {{"Cache-Control", "no-store"}}));
    EXPECT_FALSE(cache.find(tileAt(2)));

    cache.store(tileAt(3), response("old", {{"Cache-Control", "max-age=60"}}));
    const std::optional<TileCache::Entry> kept = cache.find(tileAt(3));
    ASSERT_TRUE(kept);
    HttpResponse notModified;
    notModified.status = 304;
    notModified.headers = {{"Cache-Control", "no-store"}};
    cache.refresh(tileAt(3), *kept, notModified);
    EXPECT_FALSE(cache.find(tileAt(3)));
    // Both removals delete the file itself, leaving the folder empty.
    EXPECT_TRUE(filesIn(dir.root()).isEmpty());
}

TEST(TileCache, AFileThatIsNotAWholeTileIsNone) {
    TempDataDir dir;
    FakeClock clock(received);
    TileCache cache(dir.root(), 1 << 20, 1 << 20, clock);
    cache.store(tileAt(1), response("picture", {{"Cache-Control", "max-age=60"}}));
    const QStringList files = filesIn(dir.root());
    ASSERT_EQ(files.size(), 1);
    const QString path = dir.root() + QLatin1Char('/') + files[0];
    // The stored file holds a head with the tile's address before the body; the rows below damage
    // a copy of it.
    const QByteArray whole = readFile(path);
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"not ours", "picture"},
        {"cut inside its head", whole.left(20)},
        {"another address's", QByteArray(whole).replace("/5/1/9.png", "/5/2/9.png")},
        {"larger than a tile", whole + QByteArray(2 << 20, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.bytes);
        file.close();
        // The file is rewritten under a cache that has already stored it, so find must go back to
        // the file for each row.
        EXPECT_FALSE(cache.find(tileAt(1)));
    }
}

TEST(TileCache, TheLeastRecentlyUsedGoFirstWhenTheFolderOutgrowsItsCap) {
    TempDataDir dir;
    FakeClock clock(received);
    // Room for three tiles of a kilobyte and their head lines, not for four.
    TileCache cache(dir.root(), 4000, 1 << 20, clock);
    const auto add = [&](int x) {
        cache.store(tileAt(x), response(QByteArray(1000, char('a' + x)), {{"Cache-Control", "max-age=60"}}));
        // A second between stores gives each tile its own time of use, so the eviction order is
        // unambiguous.
        clock.advance(std::chrono::seconds(1));
    };
    // Left by a crash or an earlier cache: it counts, and it is the oldest.
    const QString leftover = dir.write(QStringLiteral("old/leftover"), QByteArray(1000, 'z'));
    {
        QFile f(leftover);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A day older than any tile, so the cache has to rank it first for removal even though it
        // lies in a subfolder it never wrote.
        ASSERT_TRUE(f.setFileTime(received.addDays(-1), QFileDevice::FileModificationTime));
    }
    add(1);
    add(2);
    add(3);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    // Reading tile 1 makes it the newest used. Adding tile 4 must then evict tile 2, not tile 1.
    ASSERT_TRUE(cache.find(tileAt(1))); // used now: newer than 2 and 3
    clock.advance(std::chrono::seconds(1));
    add(4);
    EXPECT_TRUE(cache.find(tileAt(1)));
    EXPECT_FALSE(cache.find(tileAt(2)));
    EXPECT_TRUE(cache.find(tileAt(3)));
    EXPECT_TRUE(cache.find(tileAt(4)));
}

// Should a read of the FIFO hang, opens its other end after a while, so the test fails instead of
// waiting for ever. Real time, but only a broken cache ever waits for it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QString path)
        : _path(QFile::encodeName(path))
        , _thread([this] { _watch(); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    bool fired() const { return _fired; }

private:
    // Runs on its own thread. It returns quietly if the destructor sets _done within 20 seconds;
    // only then does it try the FIFO.
    void _watch() {
        std::unique_lock lock(_mutex);
        // The predicate covers a notify that arrives before the wait begins, as well as spurious
        // wakeups.
        if (_wake.wait_for(lock, std::chrono::seconds(20), [this] { return _done; })) {
            return;
        }
        // A reader stuck in open() takes this writer, reads nothing and returns.
        if (const int fd = ::open(_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            _fired = true;
            ::close(fd);
        }
    }

    QByteArray _path;
    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex; written by the destructor and read by the waiting thread.
    bool _done = false;
    // Atomic because the test thread reads it while the watching thread may still be writing it.
    std::atomic<bool> _fired{false};
    // Declared last so the thread starts only after the path, mutex, condition and flags are
    // built.
    std::thread _thread;
};

struct PlantedCase {
    const char* name;
    // Puts something at the tile's name; `outside` is a folder beside the cache's.
    std::function<void(const QString& at, const QString& outside)> plant;
    // Marks the row whose planted entry could block a reader, so the test arms a FifoWatchdog.
    bool fifo = false;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const PlantedCase& row, std::ostream* out) {
    *out << row.name;
}

class TileCachePlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(TileCachePlanted, IsAMissAndMakesWayForARealTile) {
    TempDataDir dir;
    FakeClock clock(received);
    const QString folder = dir.root() + QStringLiteral("/tiles");
    const QString outside = dir.root() + QStringLiteral("/outside");
    const QString secret = dir.write(QStringLiteral("outside/secret"), "not a tile, and not the cache's");
    TileCache cache(folder, 1 << 20, 1 << 20, clock);
    // Learn the tile's name from the cache itself, then put the planted entry there.
    cache.store(tileAt(1), response("first", {{"Cache-Control", "max-age=60"}}));
    const QStringList names = filesIn(folder);
    ASSERT_EQ(names.size(), 1);
    const QString at = folder + QLatin1Char('/') + names[0];
    ASSERT_TRUE(QFile::remove(at));
    GetParam().plant(at, outside);

    {
        // Built only for the FIFO row. The braces destroy it, stopping and joining its thread,
        // before the next store runs.
        std::optional<FifoWatchdog> watchdog;
        if (GetParam().fifo) {
            watchdog.emplace(at);
        }
        EXPECT_FALSE(cache.find(tileAt(1)));
        if (watchdog) {
            EXPECT_FALSE(watchdog->fired()) << "reading the FIFO waited for a writer";
        }
    }

    cache.store(tileAt(1), response("tile", {{"Cache-Control", "max-age=60"}}));
    struct stat info {};
    // lstat does not follow links, so S_ISREG shows the planted link or FIFO was replaced, not
    // written through.
    ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    const std::optional<TileCache::Entry> kept = cache.find(tileAt(1));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, "tile");
    EXPECT_EQ(readFile(secret), "not a tile, and not the cache's");
    // The outside folder must still hold only `secret`. For the dangling link, this proves that no
    // file was created at its target.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("secret")});
}

void linkTo(const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

// Each instance is named after its row, so gtest shows names such as Fifo; the names must stay
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, TileCachePlanted,
    testing::Values(
        PlantedCase{"LinkToAFileOutside",
                    [](const QString& at, const QString& outside) {
                        linkTo(outside + QStringLiteral("/secret"), at);
                    }},
        PlantedCase{"LinkToDevZero",
                    [](const QString& at, const QString&) { linkTo(QStringLiteral("/dev/zero"), at); }},
        PlantedCase{"Fifo",
                    [](const QString& at, const QString&) {
                        ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
                    },
                    true},
        PlantedCase{"Folder",
                    [](const QString& at, const QString& outside) {
                        // The folder is not empty, so the cache can make way for the tile only by
                        // removing its contents too.
                        ASSERT_TRUE(QDir().mkpath(at + QStringLiteral("/inner")));
                        // A link inside goes with the folder; its target stays.
                        linkTo(outside + QStringLiteral("/secret"), at + QStringLiteral("/inner/link"));
                    }},
        PlantedCase{"FileLargerThanATile",
                    [](const QString& at, const QString&) {
                        QFile file(at);
                        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                        // A head of ours, then more than a tile and its head lines may hold.
                        file.write("vistaloom tile 1\n" + tileAt(1).toEncoded() + "\n99999999999999\n\n");
                        // The body alone passes 1 << 20 bytes by 128 KiB.
                        file.write(QByteArray((1 << 20) + 128 * 1024, 'x'));
                    }},
        PlantedCase{"DanglingLink",
                    [](const QString& at, const QString& outside) {
                        // The target does not exist yet; a store that wrote through the link would
                        // create it outside.
                        linkTo(outside + QStringLiteral("/not-there-yet"), at);
                    }}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vl::test
