#include <optional>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "support/HostilePictures.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "ui/UiFixture.h"
#include "ui/config/AppTheme.h"
#include "ui/widgets/CropPreview.h"

namespace vl::test {
namespace {

// A picture in three horizontal bands (top quarter red, middle half green, bottom quarter blue),
// or split left red / right blue.
QImage bands(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width, height / 4, Qt::red);
    p.fillRect(0, height / 4, width, height / 2, Qt::green);
    p.fillRect(0, height * 3 / 4, width, height - height * 3 / 4, Qt::blue);
    return image;
}

QImage halves(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height, Qt::red);
    p.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

// A picture as a PNG file holds it.
QByteArray encoded(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString savePicture(const TempDataDir& dir, const QString& name, const QImage& image, const char* format) {
    const QString path = dir.file(name);
    QDir().mkpath(dir.dataDir());
    QFile::remove(path);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// Sets the file's modification time, so a replacement is seen even within one millisecond.
void touch(const QString& path, qint64 msecs) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(msecs), QFileDevice::FileModificationTime));
}

// How near a painted pixel must come to its picture's colour.
constexpr int painted = 40;

// Hosts a preview the way the home screen does: every onChanged comes back through a rebuild.
struct Host {
    QString file;
    QSizeF monitor;
    QPointF center{0.5, 0.5};
    QStringList log;
    // A window of its own would be held to the platform's least window size.
    QWidget window;
    std::unique_ptr<CropPreview> preview;

    Host(QString path, QSizeF monitorSize, QSize widgetSize, QPointF start = {0.5, 0.5})
        : file(std::move(path))
        , monitor(monitorSize)
        , center(start) {
        preview = std::make_unique<CropPreview>(
            file, monitor, 1, 2, center,
            [this](int index, QPointF c) {
                log << QStringLiteral("changed %1 %2 %3")
                           .arg(index)
                           .arg(c.x(), 0, 'f', 4)
                           .arg(c.y(), 0, 'f', 4);
                center = c;
                rebuild();
            },
            [this] { log << QStringLiteral("end"); }, &window);
        window.resize(400, 300);
        preview->setGeometry(QRect(QPoint(10, 10), widgetSize));
        window.show();
    }

    void rebuild() { preview->rebuild(file, monitor, 1, 2, center); }

    bool waitForRead() {
        return runUntil([&] { return preview->loadedMtime() != -1; });
    }

    QPoint mid() const { return preview->rect().center(); }

    // Press, a move that only gets the drag recognised, then the given moves (relative to the
    // recognising point); the release only when asked.
    void drag(const QList<QPoint>& moves, bool release = true) {
        const QPoint start = mid();
        const QPoint recognised = start + QPoint(0, QApplication::startDragDistance() + 1);
        QTest::mousePress(preview.get(), Qt::LeftButton, {}, start);
        QTest::mouseMove(preview.get(), recognised);
        for (const QPoint& m : moves) {
            QTest::mouseMove(preview.get(), recognised + m);
        }
        if (release) {
            QTest::mouseRelease(preview.get(), Qt::LeftButton, {},
                                recognised + (moves.isEmpty() ? QPoint() : moves.last()));
        }
    }
};

class CropPreviewTest : public ::testing::Test {
protected:
    void TearDown() override { waitForSpawned(); }
    TempDataDir dir;
};

struct DragCase {
    const char* name;
    QSize picture;
    QSizeF monitor;
    QSize widget; // the frame's 2 pixels on each side included
    QList<QPoint> moves;
    const char* hint;
    CropRect rect;
    QStringList log; // what the host saw, in order
};

TEST_F(CropPreviewTest, DragsFollowThePointerWithinThePicture) {
    // A 160 x 120 picture on a 1920 x 1080 monitor crops to 160 x 90; at 2 content pixels per
    // picture pixel the content is 320 x 180.
    const QList<DragCase> cases = {
        {"wide monitor moves only up and down",
         {160, 120},
         {1920, 1080},
         {324, 184},
         {{40, 20}},
         "drag up/down",
         {0, 15, 160, 90},
         {"changed 1 0.5000 0.4167", "end"}},
        {"right moves the centre right, down moves it up",
         {160, 60},
         {1920, 1080},
         {218, 124},
         {{20, 0}, {20, 30}},
         "drag left/right",
         {27, 0, 107, 60},
         {"changed 1 0.5625 0.5000", "changed 1 0.5625 0.5000", "end"}},
        {"far past the top edge stops at the picture's edge",
         {160, 120},
         {1920, 1080},
         {324, 184},
         {{0, -1000}},
         "drag up/down",
         {0, 15, 160, 90},
         {"changed 1 0.5000 0.6250", "end"}},
        {"far past the bottom edge",
         {160, 120},
         {1920, 1080},
         {324, 184},
         {{-500, 1000}},
         "drag up/down",
         {0, 15, 160, 90},
         {"changed 1 0.5000 0.3750", "end"}},
        {"a picture of the monitor's shape cannot be dragged",
         {160, 90},
         {1920, 1080},
         {324, 184},
         {{40, 40}},
         "",
         {0, 0, 160, 90},
         {}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(
            savePicture(dir, QStringLiteral("cam.png"), bands(c.picture.width(), c.picture.height()), "PNG"),
            c.monitor, c.widget);
        ASSERT_TRUE(host.waitForRead());
        ASSERT_TRUE(host.preview->imageSize().has_value());
        EXPECT_EQ(host.preview->hintText().toStdString(), c.hint);
        EXPECT_EQ(host.preview->hasDragSurface(), QString(c.hint) != "");
        EXPECT_EQ(host.preview->cropRect(), c.rect);
        host.drag(c.moves);
        EXPECT_EQ(host.log.join(" | ").toStdString(), c.log.join(" | ").toStdString());
        EXPECT_FALSE(host.preview->dragInProgress());
    }
}

TEST_F(CropPreviewTest, AStoredCentreOutsideTheRangeIsDrawnAndDraggedFromThePushedInCrop) {
    // Stored at y = 0.95 (out of the range 0.375..0.625): the view shows the crop the wallpaper
    // gets, and the first pixel of a drag already moves it.
    Host host(savePicture(dir, QStringLiteral("cam.png"), bands(160, 120), "PNG"), {1920, 1080}, {324, 184},
              {0.5, 0.95});
    ASSERT_TRUE(host.waitForRead());
    host.drag({{0, 2}});
    EXPECT_EQ(host.log.join(" | ").toStdString(), "changed 1 0.5000 0.6167 | end");
}

TEST_F(CropPreviewTest, ReplacingThePictureMidDragEndsItsEffect) {
    const QString path = savePicture(dir, QStringLiteral("cam.png"), bands(160, 120), "PNG");
    touch(path, 1'700'000'000'000);
    Host host(path, {1920, 1080}, {324, 184});
    ASSERT_TRUE(host.waitForRead());
    EXPECT_EQ(host.preview->loadedMtime(), 1'700'000'000'000);

    host.drag({{0, 20}}, false);
    ASSERT_EQ(host.log.size(), 1);
    EXPECT_TRUE(host.preview->dragInProgress());

    // A new picture of another shape: the host's next rebuild sees the new time.
    savePicture(dir, QStringLiteral("cam.png"), halves(240, 120), "PNG");
    touch(path, 1'700'000'060'000);
    host.rebuild();
    EXPECT_FALSE(host.preview->dragInProgress());
    const QPoint recognised = host.mid() + QPoint(0, QApplication::startDragDistance() + 1);
    QTest::mouseMove(host.preview.get(), recognised + QPoint(0, 60));
    ASSERT_TRUE(runUntil([&] { return host.preview->loadedMtime() == 1'700'000'060'000; }));
    QTest::mouseMove(host.preview.get(), recognised + QPoint(30, 60));
    QTest::mouseRelease(host.preview.get(), Qt::LeftButton, {}, recognised + QPoint(30, 60));
    EXPECT_EQ(host.log.join(" | ").toStdString(), "changed 1 0.5000 0.4167 | end");

    // The next drag works on the new picture: 240 x 120 crops to 213 x 120, left and right.
    EXPECT_EQ(host.preview->hintText().toStdString(), "drag left/right");
    host.log.clear();
    host.drag({{15, 0}});
    EXPECT_EQ(host.log.join(" | ").toStdString(), "changed 1 0.5416 0.5000 | end");
}

TEST_F(CropPreviewTest, UnreadablePictureShowsTheSpinnerAndNoBadge) {
    const QList<std::pair<const char*, QByteArray>> files = {
        {"garbage", QByteArray("not a picture at all, just some words")},
        {"empty", QByteArray()},
        {"cut png", encoded(bands(64, 64)).left(20)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString path = dir.write(QStringLiteral("local/vistaloom/bad.jpg"), bytes);
        Host host(path, {1920, 1080}, {324, 184});
        ASSERT_TRUE(host.waitForRead());
        EXPECT_FALSE(host.preview->imageSize().has_value());
        EXPECT_TRUE(host.preview->spinnerShown());
        auto* chip = host.preview->findChild<Chip*>();
        ASSERT_NE(chip, nullptr);
        EXPECT_FALSE(chip->isVisible());
        host.drag({{0, 50}});
        EXPECT_TRUE(host.log.isEmpty());
    }

    // A file that vanished counts as time 0 and reads as no size.
    Host gone(dir.file(QStringLiteral("missing.jpg")), {1920, 1080}, {324, 184});
    ASSERT_TRUE(gone.waitForRead());
    EXPECT_EQ(gone.preview->loadedMtime(), 0);
    EXPECT_TRUE(gone.preview->spinnerShown());
}

TEST_F(CropPreviewTest, APreviewSmallerThanItsFrameDecodesNothing) {
    for (const QSize size : {QSize(4, 4), QSize(3, 50), QSize(0, 0)}) {
        Host host(savePicture(dir, QStringLiteral("cam.png"), bands(160, 120), "PNG"), {1920, 1080}, size);
        ASSERT_TRUE(host.waitForRead());
        EXPECT_TRUE(host.preview->picture().isNull());
        host.preview->grab(); // paints without dividing by zero
        host.drag({{0, 30}});
        EXPECT_TRUE(host.log.isEmpty());
    }
}

TEST_F(CropPreviewTest, ShowsTheFrameTheCropAndTheBadge) {
    Host host(savePicture(dir, QStringLiteral("cam.png"), bands(160, 120), "PNG"), {1920, 1080}, {324, 184});
    ASSERT_TRUE(host.waitForRead());
    const QImage shot = host.preview->grab().toImage();
    const QColor primary = AppTheme::current().primary;
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 92), QPoint(323, 183), QPoint(162, 182)}) {
        EXPECT_TRUE(near(shot.pixelColor(p), primary, 8)) << p.x() << "," << p.y();
    }
    // Rows 15..105 of the picture fill the content: red above row 30, green in the middle band,
    // blue below row 90 (twice that in content pixels).
    EXPECT_TRUE(near(shot.pixelColor(160, 2 + 10), Qt::red, painted));
    EXPECT_TRUE(near(shot.pixelColor(160, 92), Qt::green, painted));
    EXPECT_TRUE(near(shot.pixelColor(300, 2 + 170), Qt::blue, painted));
    EXPECT_EQ(host.preview->picture().width(), 320);

    auto* chip = host.preview->findChild<Chip*>();
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->pos(), QPoint(2 + 6, 2 + 4));
    EXPECT_EQ(chip->label(), 2);
}

TEST_F(CropPreviewTest, DecodesAtTheShownWidthOnceAndUpright) {
    // 1600 x 1200 shown 160 content pixels wide: decoded at 160, never at 1600.
    Host big(savePicture(dir, QStringLiteral("big.png"), bands(1600, 1200), "PNG"), {1920, 1080}, {164, 94});
    ASSERT_TRUE(big.waitForRead());
    EXPECT_EQ(big.preview->picture().size(), QSize(160, 120));
    const qint64 cacheKey = big.preview->picture().cacheKey();
    big.rebuild();
    big.rebuild();
    EXPECT_EQ(big.preview->picture().cacheKey(), cacheKey);

    // Stored 40 x 80 with left red and right blue; EXIF orientation 6 turns it clockwise, so it
    // shows 80 x 40 with red on top.
    const QString turned = savePicture(dir, QStringLiteral("turned.jpg"), halves(40, 80), "JPG");
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
                   {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
                    QStringLiteral("-Orientation=6"), turned});
    ASSERT_TRUE(exiftool.waitForFinished(30000));
    ASSERT_EQ(exiftool.exitCode(), 0);
    Host host(turned, {80, 40}, {164, 84});
    ASSERT_TRUE(host.waitForRead());
    ASSERT_TRUE(host.preview->imageSize().has_value());
    EXPECT_EQ(host.preview->imageSize()->width, 80);
    const QImage& picture = host.preview->picture();
    ASSERT_EQ(picture.size(), QSize(160, 80));
    EXPECT_TRUE(near(picture.pixelColor(80, 10), Qt::red, painted));
    EXPECT_TRUE(near(picture.pixelColor(80, 70), Qt::blue, painted));
    const QImage shot = host.preview->grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(82, 12), Qt::red, painted));
    EXPECT_TRUE(near(shot.pixelColor(82, 72), Qt::blue, painted));
}

TEST_F(CropPreviewTest, RebuildsWithTheSamePictureKeepTheDragAndTheSize) {
    const QString path = savePicture(dir, QStringLiteral("cam.png"), bands(160, 120), "PNG");
    Host host(path, {1920, 1080}, {324, 184});
    ASSERT_TRUE(host.waitForRead());
    const qint64 loaded = host.preview->loadedMtime();
    // Every step of this drag rebuilds the preview with a new centre.
    host.drag({{0, 10}, {0, 20}, {0, 30}});
    EXPECT_EQ(host.log.size(), 4);
    EXPECT_EQ(host.log.last().toStdString(), "end");
    EXPECT_EQ(host.preview->loadedMtime(), loaded);
    EXPECT_NEAR(host.preview->center().y(), 0.375, 1e-9);
}

struct ShapeCase {
    const char* name;
    QByteArray bytes;
    bool shown; // false: shown as a picture that cannot be read
};

// Failures name the row rather than dump its bytes.
void PrintTo(const ShapeCase& row, std::ostream* out) {
    *out << row.name;
}

class CropPreviewShapes : public ::testing::TestWithParam<ShapeCase> {
protected:
    void TearDown() override { waitForSpawned(); }
    TempDataDir dir;
};

TEST_P(CropPreviewShapes, TheDecodedPictureStaysWithinAFewTimesWhatThePreviewShows) {
    const QString path = dir.write(QStringLiteral("local/vistaloom/cam.img"), GetParam().bytes);
    Host host(path, {1920, 1080}, {324, 184});
    ASSERT_TRUE(host.waitForRead());
    ASSERT_TRUE(host.preview->imageSize().has_value());
    const double dpr = host.preview->devicePixelRatioF();
    const QImage& picture = host.preview->picture();
    EXPECT_LE(double(picture.width()) * picture.height(), 8 * 320 * 180 * dpr * dpr);
    auto* chip = host.preview->findChild<Chip*>();
    ASSERT_NE(chip, nullptr);
    if (GetParam().shown) {
        EXPECT_FALSE(picture.isNull());
        EXPECT_TRUE(chip->isVisible());
        EXPECT_FALSE(host.preview->spinnerShown());
        EXPECT_TRUE(host.preview->hasDragSurface());
        return;
    }
    EXPECT_TRUE(picture.isNull());
    EXPECT_TRUE(host.preview->spinnerShown());
    EXPECT_FALSE(chip->isVisible());
    EXPECT_FALSE(host.preview->hasDragSurface());
    EXPECT_TRUE(host.preview->hintText().isEmpty());
    host.preview->grab();
    host.drag({{0, 50}});
    EXPECT_TRUE(host.log.isEmpty());
}

// A 1920 x 1080 monitor, content 320 x 180: the crop spans the picture's narrow side, so the
// picture is drawn at (its long side / its short side) / (16 / 9) times the content's area.
INSTANTIATE_TEST_SUITE_P(Table, CropPreviewShapes,
                         testing::Values(ShapeCase{"Portrait9By20", encoded(bands(90, 200)), true},
                                         ShapeCase{"Panorama9By1", encoded(bands(450, 50)), true},
                                         ShapeCase{"Tall1By100", encoded(bands(40, 4000)), false},
                                         ShapeCase{"Wide100By1", encoded(bands(8000, 80)), false},
                                         ShapeCase{"Bmp4By4194306", bmpDeclaring(4, 4194306), false},
                                         ShapeCase{"Bmp4By8000000", bmpDeclaring(4, 8000000), false},
                                         ShapeCase{"Bmp8000000By4", bmpDeclaring(8000000, 4), false}),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace vl::test
