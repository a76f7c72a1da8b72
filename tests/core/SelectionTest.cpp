#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "WallpaperFixture.h"
#include "support/Spawn.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

class SelectionTest : public WallpaperFixture {};

// The colour in the middle of an encoded picture.
QColor middleColour(const QByteArray& bytes) {
    const QImage image = QImage::fromData(bytes);
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(SelectionTest, OutOfRangeAndRepeatedIndicesAreIgnored) {
    serverCatalogue(3);
    auto& s = started();
    QFile::remove(dir.file("state.json"));
    const QString status = s.status;
    const int requests = server.requests().size();
    notes.clear();
    for (const int index : {-1, 3, 0}) {
        s.select(index);
    }
    for (const int index : {-1, 2, 0}) {
        s.setMonitorIndex(index);
    }
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(s.selectedIndex, 0);
    EXPECT_EQ(s.monitorIndex, 0);
    EXPECT_EQ(s.status, status);
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(QFile::exists(dir.file("state.json")));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(SelectionTest, PreviewFollowsTheSelection) {
    serverCatalogue(3);
    serve(0, encodedPicture(64, 48, "jpg"));
    serve(1, encodedPicture(64, 48, "jpg"));
    fail(2);
    auto& s = started();
    EXPECT_EQ(str(s.status), "Preview updated: Cam 0");
    EXPECT_EQ(s.previewFile, camFile(0));

    const struct {
        const char* name;
        int index;
        std::optional<QString> previewAtOnce;
        const char* statusAfter;
        std::optional<QString> previewAfter;
    } rows[] = {
        // Warmed at start-up, so it shows before anything is fetched.
        {"a cached picture", 1, camFile(1), "Preview updated: Cam 1", camFile(1)},
        {"nothing cached and the download fails", 2, std::nullopt,
         "Download failed for Cam 2: Bad state: Failed to download ", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        notes.clear();
        s.select(row.index);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(str(notes.front().status), str("Selected: Cam " + QString::number(row.index)));
        EXPECT_EQ(s.previewFile, row.previewAtOnce);
        EXPECT_TRUE(stateFileBytes().contains(camUri(row.index).toUtf8()));
        ASSERT_TRUE(waitForSpawned());
        EXPECT_TRUE(s.status.startsWith(row.statusAfter)) << str(s.status);
        EXPECT_EQ(s.previewFile, row.previewAfter);
        EXPECT_EQ(notes.size(), 2u);
    }
    EXPECT_EQ(str(s.status), str("Download failed for Cam 2: Bad state: Failed to download " + camUri(2)));
    // Outside wallpaper mode a selection never touches the desktop.
    EXPECT_TRUE(desktop.paths.isEmpty());
}

TEST_F(SelectionTest, PreviewPrefersTheAiResultOfTheMonitor) {
    serverCatalogue(1);
    serve(0, encodedPicture(64, 48, "jpg"));
    auto& s = started();
    const QString fill0 = dir.write("local/vistaloom/ai/cam0.jpg-fill-m0.jpg", "x");
    const QString upsample1 = dir.write("local/vistaloom/ai/cam0.jpg-upsample-m1.jpg", "x");
    const struct {
        const char* name;
        bool upsample;
        bool fill;
        int monitor;
        QString preview;
    } rows[] = {
        {"no switch: the webcam picture", false, false, 0, camFile(0)},
        {"fill: its result", false, true, 0, fill0},
        {"upsample without its result: the fill result", true, true, 0, fill0},
        {"the other monitor: its own result", true, true, 1, upsample1},
        {"the other monitor without a fill result", false, true, 1, camFile(0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        s.aiUpsample = row.upsample;
        s.aiAspectFill = row.fill;
        if (row.monitor != s.monitorIndex) {
            s.setMonitorIndex(row.monitor);
        } else {
            s._showCurrentPreview();
        }
        EXPECT_EQ(s.previewFile, row.preview);
    }
}

TEST_F(SelectionTest, CropCentresBelongToALocationAndAMonitor) {
    serverCatalogue(2);
    auto& s = started();
    const QByteArray saved = stateFileBytes();
    notes.clear();
    s.updateCropCenter(0, {1.3, -0.2});
    s.updateCropCenter(1, {0.25, 0.75});
    // A point that is not a number is no place in the picture, and the state file could not
    // hold it.
    s.updateCropCenter(1, {std::nan(""), 0.5});
    s.updateCropCenter(1, {0.5, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_EQ(s.cropCenter(0), QPointF(1.0, 0.0));
    EXPECT_EQ(s.cropCenter(1), QPointF(0.25, 0.75));
    // Dragging changes memory only.
    EXPECT_EQ(stateFileBytes(), saved);

    s.select(1);
    EXPECT_EQ(s.cropCenter(0), QPointF(0.5, 0.5));
    s.select(0);
    EXPECT_EQ(s.cropCenter(0), QPointF(1.0, 0.0));

    s.commitCropCenter();
    EXPECT_TRUE(stateFileBytes().contains(R"(":{"0":[1.0,0.0],"1":[0.25,0.75]}})"))
        << stateFileBytes().toStdString();
    ASSERT_TRUE(waitForSpawned());
    EXPECT_TRUE(desktop.paths.isEmpty());
}

TEST_F(SelectionTest, CommittedCropCentreInWallpaperModeIsAppliedAtOnce) {
    serverCatalogue(1);
    // Wider than the monitor, so the centre moves the cut sideways.
    serve(0, encodedPicture(800, 300, "jpg", Pattern::LeftRedRightBlue));
    auto& s = started();
    wait(s.toggleWallpaper());
    ASSERT_EQ(desktop.contents.size(), 1);
    const int fetchesBefore = fetches(0);
    const QString status = s.status;

    const struct {
        const char* name;
        QPointF center;
        bool red;
    } rows[] = {{"to the left", {0.0, 0.5}, true}, {"to the right", {1.0, 0.5}, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = desktop.contents.size();
        s.updateCropCenter(0, row.center);
        EXPECT_EQ(desktop.contents.size(), before);
        s.commitCropCenter();
        ASSERT_TRUE(waitForSpawned());
        ASSERT_EQ(desktop.contents.size(), before + 1);
        EXPECT_EQ(pictureSize(desktop.contents.back()), QSize(533, 300));
        const QColor c = middleColour(desktop.contents.back());
        EXPECT_EQ(c.red() > c.blue(), row.red) << c.name().toStdString();
    }
    // From the picture on disk: no download, no new status, the refresh left as it was.
    EXPECT_EQ(fetches(0), fetchesBefore);
    EXPECT_EQ(s.status, status);
    EXPECT_EQ(s.nextRefreshAt, clock.now().addSecs(120));

    desktop.failure = "SystemParametersInfoW failed to set wallpaper";
    s.commitCropCenter();
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(str(s.status), "Crop apply failed: Bad state: SystemParametersInfoW failed to set wallpaper");
}

TEST_F(SelectionTest, CommitWithAnAiSwitchAndNoResultSetsNothing) {
    serverCatalogue(1);
    serve(0, encodedPicture(400, 300, "jpg"));
    auto& s = started();
    s.aiAspectFill = true;
    wait(s.toggleWallpaper());
    QFile::remove(dir.file("state.json"));
    s.updateCropCenter(0, {0.1, 0.1});
    s.commitCropCenter();
    ASSERT_TRUE(waitForSpawned());
    EXPECT_TRUE(QFile::exists(dir.file("state.json")));
    EXPECT_TRUE(desktop.paths.isEmpty());
}

TEST_F(SelectionTest, HoverNotifiesOnChangeOnlyAndSavesNothing) {
    serverCatalogue(3);
    auto& s = started();
    QFile::remove(dir.file("state.json"));
    notes.clear();
    s.setHoveredIndex(2);
    s.setHoveredIndex(2);
    EXPECT_EQ(s.hoveredIndex, 2);
    s.setHoveredIndex(std::nullopt);
    s.setHoveredIndex(std::nullopt);
    EXPECT_FALSE(s.hoveredIndex);
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_FALSE(QFile::exists(dir.file("state.json")));
}

// Three selections in one turn of the event loop each start an apply; the first one's download
// is the slowest. The last one started is left on the desktop, and the two it overtook, whose
// locations the user has left, are dropped before they ask for their pictures.
TEST_F(SelectionTest, LastStartedApplyWins) {
    serverCatalogue(4);
    serve(0, encodedPicture(64, 48, "jpg"));
    serve(1, encodedPicture(800, 300, "jpg"), 600);
    serve(2, encodedPicture(800, 320, "jpg"), 300);
    serve(3, encodedPicture(640, 480, "jpg"));
    auto& s = started();
    wait(s.toggleWallpaper());
    log->clear();
    const int overtaken = fetches(1) + fetches(2);

    s.select(1);
    s.select(2);
    s.select(3);
    ASSERT_TRUE(waitForSpawned());

    const auto applies = [&] {
        QStringList lines;
        for (const QString& line : *log) {
            if (line.contains("forced") || line.startsWith("set ")) {
                lines << line;
            }
        }
        return lines;
    };
    EXPECT_EQ(strs(applies()), strs({"fetch /cam1.jpg forced", "fetch /cam2.jpg forced",
                                     "fetch /cam3.jpg forced", "dropped /cam1.jpg forced",
                                     "dropped /cam2.jpg forced", "fetched /cam3.jpg forced", "set 640x360"}));
    EXPECT_EQ(fetches(1) + fetches(2), overtaken);
    EXPECT_EQ(pictureSize(readBytes(desktop.paths.back())), QSize(640, 360));
    EXPECT_EQ(s.previewFile, camFile(3));
    EXPECT_EQ(str(s.status), "Wallpaper active: Cam 3");

    // A slow apply overtaken while its location is still the selected one: a change of monitor,
    // then a crop put on the desktop at once from the picture on disk. The apply's picture still
    // comes and is kept, after the later apply, and sets nothing.
    log->clear();
    const QByteArray newer = encodedPicture(640, 400, "jpg");
    serve(3, newer, 300);
    s.setMonitorIndex(1);
    s.commitCropCenter();
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(strs(applies()), strs({"fetch /cam3.jpg forced", "set 270x480", "fetched /cam3.jpg forced"}));
    EXPECT_EQ(readBytes(camFile(3)), newer);
}

// The user goes back and forth between a webcam whose picture is slow to come and one whose
// picture is cached. However often the slow one is chosen, the previews share one download of it,
// and in wallpaper mode the applies add at most two (an apply must not take a picture asked for
// before it started); downloads the user has left end without writing anything.
TEST_F(SelectionTest, GoingBackAndForthToASlowWebcamSharesItsDownloads) {
    const QByteArray slow = encodedPicture(800, 300, "jpg");
    const QByteArray other = encodedPicture(800, 320, "jpg");
    const struct {
        const char* name;
        bool wallpaper;
        int selections; // alternately the other one and the slow one
        int requests;   // of the slow picture, from the first selection on
        int atOnce;     // of those, the most at one time
        bool endsOnSlow;
    } rows[] = {
        {"ending on the slow one", false, 66, 1, 1, true},
        {"ending on the other one", false, 65, 1, 1, false},
        {"ending on the slow one in wallpaper mode", true, 66, 3, 2, true},
        {"ending on the other one in wallpaper mode", true, 65, 2, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        desktop.contents.clear();
        QFile::remove(dir.file(QStringLiteral("state.json")));
        serverCatalogue(2);
        serve(0, slow);
        serve(1, other);
        auto& s = started();
        if (row.wallpaper) {
            wait(s.toggleWallpaper());
        }
        ScriptedResponse held = ScriptedResponse::ok(slow, "image/jpeg");
        // Not a byte before the end, so nothing of it arrives while the user goes back and forth.
        held.holdAfter = 0;
        held.holdHead = true;
        server.route("/cam0.jpg", held);
        // Nothing cached, so every selection of it asks for the picture.
        ASSERT_TRUE(QFile::remove(camFile(0)));
        const int before = fetches(0);
        log->clear();

        int atOnce = 0;
        for (int i = 0; i < row.selections; ++i) {
            s.select(i % 2 == 0 ? 1 : 0);
            processEvents();
            atOnce = std::max(atOnce, server.held());
        }
        EXPECT_TRUE(runUntil([&] {
            atOnce = std::max(atOnce, server.held());
            server.feed();
            return spawnedRunning() == 0;
        }));
        EXPECT_EQ(fetches(0) - before, row.requests);
        EXPECT_EQ(atOnce, row.atOnce);
        EXPECT_EQ(s.selectedIndex, row.endsOnSlow ? 0 : 1);
        if (row.endsOnSlow) {
            EXPECT_EQ(readBytes(camFile(0)), slow);
        } else {
            EXPECT_FALSE(QFile::exists(camFile(0)));
        }
        EXPECT_EQ(s.previewFile, camFile(s.selectedIndex));
        if (row.wallpaper) {
            EXPECT_EQ(str(s.status), str("Wallpaper active: Cam " + QString::number(s.selectedIndex)));
            ASSERT_FALSE(desktop.contents.isEmpty());
            EXPECT_EQ(pictureSize(desktop.contents.back()).height(), row.endsOnSlow ? 300 : 320);
        } else {
            EXPECT_EQ(str(s.status), str("Preview updated: Cam " + QString::number(s.selectedIndex)));
        }
    }
}

} // namespace
} // namespace vl::test
