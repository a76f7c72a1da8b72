/*
 * Shows a crop preview of a painted landscape above a webcam map of four cities in a real window.
 * The map's tiles come from a local scripted HTTP server that draws each requested path onto its
 * tile, reached by swapping the tile map's default URL template for one pointing at the server and
 * setting it back at the end. The test waits until the preview holds its picture and the map has
 * tiles in memory with none still loading, then grabs the window from the screen. The grab is
 * saved to VL_SMOKE_SCREENSHOT and sampled to check that it is not one flat colour.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "ui/widgets/CropPreview.h"
#include "ui/widgets/TileMap.h"
#include "ui/widgets/WebcamMap.h"

namespace vl::test {
namespace {

// A tile that shows where it belongs: a light land colour, its border and its z/x/y.
QByteArray tileFor(const QByteArray& path) {
    // One 256 by 256 PNG for each request, so every tile in the screenshot is labelled with the
    // z/x/y path that asked for it.
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(236, 232, 214));
    QPainter p(&image);
    p.setPen(QColor(160, 180, 200));
    p.drawRect(0, 0, 255, 255);
    p.setPen(QColor(90, 90, 90));
    p.drawText(image.rect(), Qt::AlignCenter, QString::fromLatin1(path));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A sky-to-ground picture with a sun, so the crop is easy to see.
QImage landscape() {
    // The sky gradient fills rows 0 to 299 and the ground rows 300 to 479, and the sun is centred
    // at (480, 120) with radius 50.
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(1, QColor(170, 210, 250));
    p.fillRect(0, 0, 640, 300, sky);
    p.fillRect(0, 300, 640, 180, QColor(60, 140, 60));
    p.setBrush(QColor(250, 210, 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(480, 120), 50, 50);
    return image;
}

Webcam cam(const char* name, double lat, double lng) {
    Webcam w;
    w.location = QString::fromLatin1(name);
    w.uri = QStringLiteral("http://127.0.0.1:9/%1.jpg").arg(name);
    w.lat = lat;
    w.lng = lng;
    return w;
}

TEST(PreviewAndMapSmoke, ShowsThePreviewAboveTheMap) {
    // The screenshot is read back from the screen through the window, so the run needs the xcb
    // platform.
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    TempDataDir dir;
    ScriptedHttpServer tiles;
    tiles.setFallback(
        [](const RecordedRequest& r) { return ScriptedResponse::ok(tileFor(r.path()), "image/png"); });
    // The build's template is kept so it can be set back once the screenshot is taken.
    const QString buildTemplate = TileMap::defaultUrlTemplate();
    TileMap::setDefaultUrlTemplate(QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(tiles.port()));

    QDir().mkpath(dir.dataDir());
    const QString picture = dir.file(QStringLiteral("cam.png"));
    ASSERT_TRUE(landscape().save(picture, "PNG"));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* preview = new CropPreview(picture, {1920, 1080}, 0, 1, {0.5, 0.5}, {}, {});
    preview->setFixedSize(384, 216);
    layout->addWidget(preview, 0, Qt::AlignHCenter);
    auto* map = new WebcamMap({cam("Denver", 39.74, -104.99), cam("Chicago", 41.88, -87.63),
                               cam("Dallas", 32.78, -96.8), cam("Seattle", 47.61, -122.33)},
                              0, 3, {}, {});
    map->setMinimumSize(640, 420);
    layout->addWidget(map, 1);
    window.resize(680, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(runUntil([&] { return preview->imageSize().has_value() && !preview->picture().isNull(); }));
    // Some tiles in memory and none loading means the fetched tiles have arrived before the screen
    // is grabbed.
    ASSERT_TRUE(
        runUntil([&] { return map->tileMap()->tilesInMemory() > 0 && map->tileMap()->tilesLoading() == 0; }));
    processEvents(300ms); // let the window system draw what the widgets painted

    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    QFile::remove(VL_SMOKE_SCREENSHOT);
    ASSERT_TRUE(shot.save(VL_SMOKE_SCREENSHOT, "PNG"));
    ASSERT_TRUE(QFile::exists(VL_SMOKE_SCREENSHOT));
    QSet<QRgb> colours;
    // Every seventh pixel in both directions is sampled; more than one colour among them shows the
    // window was drawn rather than left blank.
    for (int y = 0; y < shot.height(); y += 7) {
        for (int x = 0; x < shot.width(); x += 7) {
            colours.insert(shot.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 1);

    TileMap::setDefaultUrlTemplate(buildTemplate);
    window.close();
    waitForSpawned();
}

} // namespace
} // namespace vl::test
