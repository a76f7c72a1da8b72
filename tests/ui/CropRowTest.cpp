/*
 * Tests for the home screen's monitor crop row. A table checks the static sizing rule
 * `MonitorCropRow::previewSize`. The `CropRow` fixture serves two 320 x 180 PNGs from a loopback
 * server and writes their URLs as the webcam catalogue. `started()` then builds the state, runs
 * `init()` and waits for a preview file before showing the screen. The tests check the values
 * handed to `CropPreview` and its placement, which widgets survive refreshes and which are rebuilt
 * after settings, and the spinner shown when no picture exists.
 */
#include <QFile>
#include <QPointer>

#include "support/ScriptedHttpServer.h"
#include "ui/HomeScreenFixture.h"

namespace vl::test {
namespace {

TEST(CropRowSize, KeepsTheMonitorsShapeWithRoomAround) {
    struct Case {
        QSize row;
        QSizeF monitor;
        QSizeF expected;
    };
    // The rows imply 16 pixels taken from each side of the row before fitting the monitor's shape:
    // 800 x 400 leaves 784 x 384, the height limits a 16:9 box to 682.67 x 384, and 16 x 100
    // leaves no width, so zero.
    const Case cases[] = {
        {{800, 400}, {1920, 1080}, {682.67, 384}},
        {{400, 800}, {1920, 1080}, {384, 216}},
        {{500, 500}, {1080, 1920}, {272.25, 484}},
        {{16, 100}, {1920, 1080}, {0, 0}},
        {{10, 10}, {1920, 1080}, {0, 0}}, // below zero counts as zero
        {{300, 300}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row.width() << "x" << c.row.height());
        const QSize size = MonitorCropRow::previewSize(c.row, c.monitor);
        // Expected sizes are fractional while `QSize` holds integers, hence the one-pixel
        // tolerance.
        EXPECT_NEAR(size.width(), c.expected.width(), 1.0);
        EXPECT_NEAR(size.height(), c.expected.height(), 1.0);
    }
}

// A catalogue of two webcams whose pictures a loopback server hands out.
class CropRow : public HomeScreenFixture {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            const QString path = QStringLiteral("/cam%1.png").arg(i);
            pictures.route(path.toUtf8(), ScriptedResponse::ok(pngBytes(320, 180), "image/png"));
            uris << pictures.url(path).toString();
        }
        assets.writeCams(uris);
    }

    // The wait for `previewFile` keeps `show()` from racing the download, so the row starts with a
    // picture rather than the spinner.
    void started(QList<QSizeF> displays = {{1920, 1080}}) {
        makeState(std::move(displays));
        init();
        ASSERT_TRUE(runUntil([&] { return state->previewFile.has_value(); }));
        show();
    }

    ScriptedHttpServer pictures;
    QStringList uris;
};

TEST_F(CropRow, HandsThePreviewTheStateValues) {
    // The state selects monitor 1 and stores centre (0.25, 0.75) for the first webcam under that
    // monitor's key; the second display given below is portrait 1080 x 1920.
    dir.write("local/vistaloom/state.json",
              QStringLiteral(R"({"monitor_index":1,"crop_centers":{"%1":{"1":[0.25,0.75]}}})")
                  .arg(uris[0])
                  .toUtf8());
    started({{1920, 1080}, {1080, 1920}});
    MonitorCropRow* row = content().cropRow();
    CropPreview* preview = row->cropPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(row->spinner()->isVisible());
    EXPECT_EQ(preview->file(), *state->previewFile);
    EXPECT_EQ(preview->monitorSize(), QSizeF(1080, 1920));
    EXPECT_EQ(preview->monitorIndex(), 1);
    // The badge shows 2 for monitor index 1.
    EXPECT_EQ(preview->label(), 2);
    EXPECT_EQ(preview->center(), QPointF(0.25, 0.75));
    // Sized by the row and centred in it.
    const QSize expected = MonitorCropRow::previewSize(row->size(), {1080, 1920});
    EXPECT_NEAR(preview->width(), expected.width(), 1);
    EXPECT_NEAR(preview->height(), expected.height(), 1);
    EXPECT_NEAR(preview->geometry().center().x(), row->rect().center().x(), 1);
    EXPECT_NEAR(preview->geometry().center().y(), row->rect().center().y(), 1);
    // The status over it, bottom left.
    EXPECT_TRUE(row->statusLabel()->isVisible());
    EXPECT_EQ(row->statusLabel()->text(), state->status);
    EXPECT_EQ(row->statusLabel()->x(), 8);
    // The label sits 8 pixels from the left and 4 above the row's last row of pixels.
    EXPECT_EQ(row->statusLabel()->geometry().bottom(), row->height() - 1 - 4);
}

TEST_F(CropRow, KeepsOnePreviewAndMapAcrossRefreshesAndMakesNewOnesAfterSettings) {
    started({{1920, 1080}, {2560, 1440}});
    // `QPointer`s become null when their widgets are deleted, which shows whether later steps
    // rebuilt them or kept them.
    QPointer<CropPreview> preview = content().cropRow()->cropPreview();
    QPointer<WebcamMap> map = content().webcamMap();
    QPointer<Map3DView> view = content().map3d();
    ASSERT_TRUE(preview);
    state->setMonitorIndex(1);
    state->select(1);
    state->setHoveredIndex(0);
    // A narrow and then a wide size force relayouts; the same widgets must come back with the
    // chosen monitor and selection intact.
    screen->resize(450, 720);
    settle();
    screen->resize(1100, 720);
    settle();
    EXPECT_EQ(content().cropRow()->cropPreview(), preview.data());
    EXPECT_EQ(content().webcamMap(), map.data());
    EXPECT_EQ(content().map3d(), view.data());
    EXPECT_EQ(preview->monitorIndex(), 1);
    EXPECT_EQ(map->selectedIndex(), 1);

    screen->openSettings();
    settle();
    screen->closeSettings();
    settle();
    // Closing settings destroys the old widgets, yet the new ones take up monitor 1 and selection
    // 1 from the state.
    EXPECT_TRUE(preview.isNull());
    EXPECT_TRUE(map.isNull());
    EXPECT_TRUE(view.isNull());
    ASSERT_NE(content().cropRow()->cropPreview(), nullptr);
    EXPECT_EQ(content().cropRow()->cropPreview()->monitorIndex(), 1);
    EXPECT_EQ(content().webcamMap()->selectedIndex(), 1);
}

TEST_F(CropRow, DeletedPictureTurnsIntoTheSpinner) {
    started();
    MonitorCropRow* row = content().cropRow();
    ASSERT_TRUE(row->cropPreview() && row->cropPreview()->isVisible());
    ASSERT_TRUE(QFile::remove(*state->previewFile));
    state->setHoveredIndex(1); // any notification refreshes the row
    settle();
    EXPECT_FALSE(row->cropPreview()->isVisible());
    EXPECT_FALSE(row->statusLabel()->isVisible());
    EXPECT_TRUE(row->spinner()->isVisible());
    // No progress value is given for a missing file.
    EXPECT_EQ(row->spinner()->progress(), std::nullopt);
}

class CropRowWaiting : public HomeScreenFixture {};

// Without `init()` the status stays at loading and there is no preview; even after `init()` and
// settling, the spinner is still shown.
TEST_F(CropRowWaiting, SpinsUntilAPictureArrives) {
    catalogue(1);
    makeState();
    show();
    EXPECT_EQ(state->status, QStringLiteral("Loading webcams…"));
    EXPECT_EQ(content().cropRow()->cropPreview(), nullptr);
    EXPECT_TRUE(content().cropRow()->spinner()->isVisible());
    init();
    settle();
    EXPECT_TRUE(content().cropRow()->spinner()->isVisible());
}

} // namespace
} // namespace vl::test
