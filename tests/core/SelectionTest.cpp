#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "WallpaperFixture.h"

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
// is the slowest. The downloads run side by side, the last one started is left on the desktop,
// and the ones that end after it set nothing.
TEST_F(SelectionTest, LastStartedApplyWins) {
    serverCatalogue(4);
    serve(0, encodedPicture(64, 48, "jpg"));
    serve(1, encodedPicture(800, 300, "jpg"), 600);
    serve(2, encodedPicture(800, 320, "jpg"), 300);
    serve(3, encodedPicture(640, 480, "jpg"));
    auto& s = started();
    wait(s.toggleWallpaper());
    log->clear();

    s.select(1);
    s.select(2);
    s.select(3);
    ASSERT_TRUE(waitForSpawned());

    QStringList applies;
    for (const QString& line : *log) {
        if (line.contains("forced") || line.startsWith("set ")) {
            applies << line;
        }
    }
    EXPECT_EQ(strs(applies), strs({"fetch /cam1.jpg forced", "fetch /cam2.jpg forced",
                                   "fetch /cam3.jpg forced", "fetched /cam3.jpg forced", "set 640x360",
                                   "fetched /cam2.jpg forced", "fetched /cam1.jpg forced"}));
    EXPECT_EQ(pictureSize(readBytes(desktop.paths.back())), QSize(640, 360));
    EXPECT_EQ(s.previewFile, camFile(3));
    EXPECT_EQ(str(s.status), "Wallpaper active: Cam 3");
}

} // namespace
} // namespace vl::test
