// Wallpaper applies against webcams that misbehave: a bad download of one location never holds up
// the desktop for another, and the apply started last is the one left on the desktop.
#include <functional>

#include <gtest/gtest.h>

#include "WallpaperFixture.h"
#include "support/Spawn.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

class ApplyUnderFaultsTest : public WallpaperFixture {
protected:
    void route(int i, const ScriptedResponse& r) {
        server.route(QStringLiteral("/cam%1.jpg").arg(i).toUtf8(), r);
    }
    // Moves the clock a second for every piece the server trickled, until the condition holds
    // or the clock has moved `limit`; the server's real-time pace never matters.
    bool driveTrickle(const std::function<bool()>& condition, Duration limit) {
        const Duration end = clock.elapsed() + limit;
        qint64 seen = server.trickled();
        return runUntil(
                   [&] {
                       if (server.trickled() > seen && clock.elapsed() < end) {
                           seen = server.trickled();
                           clock.advance(1s);
                       }
                       return condition() || clock.elapsed() >= end;
                   },
                   60s) &&
               condition();
    }
};

ScriptedResponse stalledAfterTenBytes(const QByteArray& picture) {
    ScriptedResponse r = ScriptedResponse::ok(picture, "image/jpeg");
    r.stallAfter = 10;
    return r;
}

ScriptedResponse endlessStream(const QByteArray& picture) {
    ScriptedResponse r = ScriptedResponse::ok(picture, "image/jpeg");
    r.headers.emplaceBack("Content-Length", "1000000000");
    r.trickleBytes = 1024;
    r.trickleEveryMs = 20;
    r.endless = true;
    return r;
}

// Sizes of the cropped pictures (16:9 monitor): each location is told apart by its height.
QByteArray camPicture(int i) {
    return encodedPicture(800, 300 + 20 * i, "jpg");
}
QSize croppedSize(int i) {
    const int h = 300 + 20 * i;
    return {int(std::lround(h * 16.0 / 9.0)), h};
}

TEST_F(ApplyUnderFaultsTest, BadDownloadOfOneLocationDelaysNoOther) {
    const struct {
        const char* name;
        std::function<ScriptedResponse(const QByteArray&)> bad;
        bool stream;
    } rows[] = {
        {"a head and ten bytes, then silence", stalledAfterTenBytes, false},
        {"an endless stream, 1 KiB every 20 ms", endlessStream, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        desktop.contents.clear();
        QFile::remove(dir.file(QStringLiteral("state.json")));
        serverCatalogue(3);
        for (int i = 0; i < 3; ++i) {
            serve(i, camPicture(i));
        }
        auto& s = started();
        wait(s.toggleWallpaper());
        ASSERT_EQ(desktop.contents.size(), 1);
        route(1, row.bad(camPicture(1)));

        const int asked = fetches(1);
        s.select(1); // its download hangs from here on
        ASSERT_TRUE(runUntil([&] { return fetches(1) > asked; }));
        s.select(2);
        EXPECT_TRUE(runUntil([&] { return desktop.contents.size() == 2; }, 5s))
            << "the good location waited for the bad one's download";
        EXPECT_EQ(pictureSize(desktop.contents.back()), croppedSize(2));
        EXPECT_EQ(s.previewFile, camFile(2));

        // Switching the mode on again is busy only for its own download.
        wait(s.toggleWallpaper());
        wait(s.toggleWallpaper(), 5s);
        EXPECT_FALSE(s.busy);
        EXPECT_EQ(str(s.status), "Wallpaper active: Cam 2");
        EXPECT_EQ(desktop.contents.size(), 3);

        // So is putting a moved crop on the desktop.
        s.updateCropCenter(0, {0.0, 0.5});
        s.commitCropCenter();
        EXPECT_TRUE(runUntil([&] { return desktop.contents.size() == 4; }, 5s));

        // The bad download ends by its limit and sets nothing.
        if (row.stream) {
            EXPECT_TRUE(driveTrickle([] { return spawnedRunning() == 0; }, 130s));
        } else {
            clock.advance(30s);
            EXPECT_TRUE(waitForSpawned());
        }
        for (const QByteArray& set : desktop.contents) {
            EXPECT_NE(pictureSize(set), croppedSize(1));
        }
        EXPECT_EQ(s.selectedIndex, 2);
        EXPECT_EQ(s.previewFile, camFile(2));
        EXPECT_FALSE(s.busy);
        EXPECT_EQ(readBytes(camFile(1)), camPicture(1)) << "the cached picture was replaced";
    }
}

// A refresh on a stream fails by the body's time limit and wallpaper mode keeps trying.
TEST_F(ApplyUnderFaultsTest, RefreshOnAStreamEndsAndRearms) {
    serverCatalogue(1);
    serve(0, camPicture(0));
    auto& s = started();
    wait(s.toggleWallpaper());
    route(0, endlessStream(camPicture(0)));

    clock.advance(120s); // the refresh fires and its download starts
    const bool ended =
        driveTrickle([&] { return s.status.startsWith(QStringLiteral("Wallpaper refresh failed: ")); }, 150s);
    EXPECT_TRUE(ended) << "still " << str(s.status) << " at " << str(s.nextRefreshLabel());
    EXPECT_EQ(str(s.status), "Wallpaper refresh failed: Bad state: Failed to download " + str(camUri(0)) +
                                 ": the picture was still arriving 120 s after the response head");
    EXPECT_EQ(str(s.nextRefreshLabel()), "2m 0s");
    EXPECT_EQ(desktop.contents.size(), 1);
    EXPECT_EQ(readBytes(camFile(0)), camPicture(0));
}

// Random bytes answered with 200 are no picture: nothing of them reaches the cache or the desktop.
TEST_F(ApplyUnderFaultsTest, BytesThatAreNoPictureFailTheApply) {
    serverCatalogue(1);
    serve(0, camPicture(0));
    auto& s = started();
    QByteArray noise(5000, 0);
    for (int i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 7919) ^ (i >> 3));
    }
    serve(0, noise);
    wait(s.toggleWallpaper());
    EXPECT_EQ(str(s.status), "Could not set wallpaper: Bad state: Failed to download " + str(camUri(0)));
    EXPECT_FALSE(s.wallpaperActive);
    EXPECT_TRUE(desktop.contents.isEmpty());
    EXPECT_EQ(readBytes(camFile(0)), camPicture(0));
}

} // namespace
} // namespace vl::test
