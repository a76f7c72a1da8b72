/*
 * Drives a 600 x 400 WebcamMap against a local scripted HTTP server that answers every tile
 * request with the same pale-green PNG. Each test builds the map through build, whose select and
 * hover callbacks append "select i" and "hover i" or "hover none" to log. It then acts through
 * _selectNearest, rebuild or simulated pointer events. It checks the log, the rendered colours,
 * the marker dots and the tile map's camera. During each test the default tile template points at
 * this server.
 */
#include <cmath>
#include <limits>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "ui/widgets/MarkerDot.h"
#include "ui/widgets/TileMap.h"
#include "ui/widgets/WebcamMap.h"

namespace vl::test {
namespace {

using M = WebMercator;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Both location and uri embed the coordinates, so the webcams in a case differ from one another.
// The uri names loopback port 9.
Webcam cam(double lat, double lng) {
    Webcam w;
    w.location = QStringLiteral("Cam %1 %2").arg(lat).arg(lng);
    w.uri = QStringLiteral("http://127.0.0.1:9/%1_%2.jpg").arg(lat).arg(lng);
    w.lat = lat;
    w.lng = lng;
    return w;
}

// Formats an optional index for the hover log: the number, or "none" when it is empty.
QString show(std::optional<int> index) {
    return index ? QString::number(*index) : QStringLiteral("none");
}

// Reads a colour from a fresh render of the widget, so the checks see what was actually painted.
QColor pixelAt(QWidget& widget, QPoint p) {
    return widget.grab().toImage().pixelColor(p);
}

class WebcamMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers any request with a 256 x 256 PNG and a one-hour Cache-Control header.
        server.setFallback([](const RecordedRequest&) {
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(200, 230, 200));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            ScriptedResponse r = ScriptedResponse::ok(bytes, "image/png");
            r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
            return r;
        });
        TileMap::setDefaultUrlTemplate(
            QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server.port()));
    }
    void TearDown() override {
        map.reset();
        waitForSpawned();
        TileMap::setDefaultUrlTemplate(before);
    }

    // A 600 x 400 map, selected webcam in the middle at zoom 4.
    WebcamMap& build(QList<Webcam> cams, int selected, std::optional<int> hovered = std::nullopt) {
        // A copy is kept because cams is moved into the map, and tests hand this copy back to
        // rebuild.
        webcams = cams;
        map = std::make_unique<WebcamMap>(
            std::move(cams), selected, hovered, [this](int i) { log << QStringLiteral("select %1").arg(i); },
            [this](std::optional<int> i) { log << QStringLiteral("hover %1").arg(show(i)); });
        map->resize(600, 400);
        map->show();
        return *map;
    }

    // Centre of marker i's widget geometry, used as the point to hover or click.
    QPoint markerAt(int i) const { return map->markers()[i]->geometry().center(); }
    // Events go to the map's window handle, so positions are in that window's coordinates.
    void moveTo(QPoint p) { QTest::mouseMove(map->windowHandle(), p); }

    TempDataDir dir;
    ScriptedHttpServer server;
    QString before;
    QList<Webcam> webcams;
    QStringList log;
    std::unique_ptr<WebcamMap> map;
};

TEST_F(WebcamMapTest, AClickOutsideTheMarkersSelectsTheNearestWebcam) {
    struct Case {
        const char* name;
        QList<Webcam> cams;
        M::LatLng click;
        const char* selects; // "" when nothing is selected
    };
    const QList<Case> cases = {
        {"halfway between two: the earlier", {cam(0, -10), cam(0, 10)}, {0, 0}, "select 0"},
        {"halfway, other order", {cam(0, 10), cam(0, -10)}, {0, 0}, "select 0"},
        {"far from every webcam", {cam(10, 10), cam(20, 20)}, {-80, 170}, "select 1"},
        {"no wrap at the date line", {cam(0, 179), cam(0, -170)}, {0, -179.5}, "select 1"},
        {"no latitude correction", {cam(60, 0), cam(50, 12)}, {55, 5}, "select 0"},
        {"an empty catalogue", {}, {0, 0}, ""},
        {"a first entry without a position", {cam(nan, 0), cam(40, 40)}, {0, 0}, "select 1"},
        {"a later entry without a position", {cam(40, 40), cam(0, nan)}, {0, 0}, "select 0"},
        {"no entry has a position", {cam(nan, 0), cam(0, nan)}, {0, 0}, "select 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Each case gets a fresh map with webcam 0 selected. _selectNearest takes the clicked
        // place directly, without any pointer event.
        build(c.cams, 0)._selectNearest(c.click);
        EXPECT_EQ(log.join(", ").toStdString(), c.selects);
    }
}

// The selected dot is orange (255, 152, 0). The hovered one is light blue (64, 196, 255) and 24
// across, and the rest are blue (33, 150, 243) and 18 across. The hovered dot's scale eases up to
// 1.3, so the test waits for it.
TEST_F(WebcamMapTest, MarkersShowSelectionAndHover) {
    WebcamMap& m = build({cam(39, -98), cam(45, -80), cam(30, -115)}, 0, 1);
    const QList<MarkerDot*>& dots = m.markers();
    ASSERT_EQ(dots.size(), 3);
    ASSERT_TRUE(runUntil([&] { return dots[1]->scale() == 1.3; }));
    EXPECT_EQ(pixelAt(m, markerAt(0)), QColor(255, 152, 0));
    EXPECT_EQ(pixelAt(m, markerAt(1)), QColor(64, 196, 255));
    EXPECT_EQ(pixelAt(m, markerAt(2)), QColor(33, 150, 243));
    EXPECT_EQ(dots[1]->diameter(), 24);
    EXPECT_EQ(dots[2]->diameter(), 18);
    EXPECT_TRUE(dots[0]->pulsing());
    // Upright and centred on its point, whatever the map's turn.
    EXPECT_EQ(dots[0]->size(), QSize(44, 44));
    // (300, 200) is the middle of the 600 x 400 map, where the map opens on the selected webcam.
    EXPECT_EQ(QRectF(dots[0]->geometry()).center(), QPointF(300, 200));

    // Hovering the selected marker changes nothing about its look.
    m.rebuild(webcams, 0, 0);
    // With hover equal to the selection, the dot stays orange at 18 pixels without the hover look.
    // The formerly hovered dot 1 eases back to scale 1.0.
    EXPECT_EQ(dots[0]->fillColor(), QColor(255, 152, 0));
    EXPECT_EQ(dots[0]->diameter(), 18);
    EXPECT_FALSE(dots[0]->hoverLook());
    ASSERT_TRUE(runUntil([&] { return dots[1]->scale() == 1.0; }));

    // Indices outside the catalogue: no orange, no hover look.
    m.rebuild(webcams, 7, -1);
    // With selection 7 and hover -1, every dot is plain blue and none pulses.
    for (MarkerDot* dot : dots) {
        EXPECT_EQ(dot->fillColor(), QColor(33, 150, 243));
        EXPECT_FALSE(dot->pulsing());
    }
}

// The tiles are left to load and the pulse to start first, so the camera and request count taken
// afterwards are settled.
TEST_F(WebcamMapTest, ANewSelectionPulsesWithoutMovingTheMap) {
    WebcamMap& m = build({cam(39, -98), cam(45, -80), cam(30, -115)}, 0);
    const QList<MarkerDot*>& dots = m.markers();
    ASSERT_TRUE(
        runUntil([&] { return m.tileMap()->tilesInMemory() > 0 && m.tileMap()->tilesLoading() == 0; }));
    ASSERT_TRUE(runUntil([&] { return dots[0]->scale() > 1.0; }));
    const M::Camera before = m.tileMap()->camera();
    const qsizetype asked = server.requests().size();

    // Moving the selection to 2 moves the pulse and the orange fill at once, and dot 0 drops
    // straight back to scale 1.0.
    m.rebuild(webcams, 2, std::nullopt);
    EXPECT_TRUE(dots[2]->pulsing());
    EXPECT_FALSE(dots[0]->pulsing());
    EXPECT_EQ(dots[0]->scale(), 1.0);
    ASSERT_TRUE(runUntil([&] { return dots[2]->scale() > 1.0; }));
    EXPECT_EQ(pixelAt(m, markerAt(2)), QColor(255, 152, 0));
    EXPECT_EQ(pixelAt(m, markerAt(0)), QColor(33, 150, 243));

    // The view stays where it was, and rebuilds with the same inputs fetch nothing.
    for (int i = 0; i < 5; ++i) {
        m.rebuild(webcams, 2, std::nullopt);
    }
    // Lets queued work run before the camera and the request count are compared with the values
    // taken before the rebuilds.
    test::processEvents(20ms);
    EXPECT_EQ(m.tileMap()->camera().center.x, before.center.x);
    EXPECT_EQ(m.tileMap()->camera().center.y, before.center.y);
    EXPECT_EQ(m.tileMap()->camera().zoom, before.zoom);
    EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(WebcamMapTest, ThePointerEntersAndLeavesOneMarkerAtATime) {
    // 3 and 4 lie half a degree apart, so their boxes overlap and 4 is on top.
    build({cam(39, -98), cam(45, -80), cam(30, -115), cam(35, -90), cam(35, -89.5)}, 0);
    const QPoint three = markerAt(3), four = markerAt(4);
    // At zoom 4 the world is 4096 pixels wide, so half a degree of longitude is about 5.7 pixels,
    // well inside a 44-pixel marker box.
    ASSERT_LT(four.x() - three.x(), 44);

    // 20 pixels left of marker 3's centre is inside its box (22 pixels each side), so this logs
    // one hover. The next move stays inside and logs nothing.
    moveTo(three - QPoint(20, 0));
    moveTo(three - QPoint(19, 1)); // still inside: nothing new
    EXPECT_EQ(log.join(", ").toStdString(), "hover 3");
    moveTo(four);
    // Leaving marker 3 is reported as hover none before hover 4.
    EXPECT_EQ(log.join(", ").toStdString(), "hover 3, hover none, hover 4");
    QTest::mouseClick(map->windowHandle(), Qt::LeftButton, {}, four);
    EXPECT_EQ(log.last().toStdString(), "select 4");

    // The map moves under a pointer that stays still.
    log.clear();
    // Panning 150 pixels down carries marker 4 away from the still pointer, which alone produces
    // hover none.
    map->tileMap()->setCamera(M::panned(map->tileMap()->camera(), 0, 150));
    EXPECT_EQ(log.join(", ").toStdString(), "hover none");

    log.clear();
    moveTo(markerAt(0));
    // (580, 20) is a corner away from every marker, so hover none follows the hover on marker 0.
    moveTo({580, 20});
    EXPECT_EQ(log.join(", ").toStdString(), "hover 0, hover none");
}

TEST_F(WebcamMapTest, ClicksSelectAndDragsOnlyPan) {
    WebcamMap& m = build({cam(39, -98), cam(45, -80), cam(30, -115)}, 0);
    // The click alone produces hover 1 before select 1.
    QTest::mouseClick(m.windowHandle(), Qt::LeftButton, {}, markerAt(1));
    EXPECT_EQ(log.join(", ").toStdString(), "hover 1, select 1");

    // The credit line lets clicks through to the map, whose nearest webcam is the south-west one.
    log.clear();
    QWidget* credit = nullptr;
    // The credit is taken to be the direct child that is not the tile map.
    for (QWidget* child : m.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != m.tileMap()) {
            credit = child;
        }
    }
    ASSERT_NE(credit, nullptr);
    EXPECT_EQ(credit->geometry().left(), 8);
    // QRect::bottom is top + height - 1, so an 8-pixel bottom margin gives 400 - 8 - 1.
    EXPECT_EQ(credit->geometry().bottom(), 400 - 8 - 1);
    // Moving away and then clearing keeps any hover entries out of the log checked below.
    moveTo({580, 20});
    log.clear();
    QTest::mouseClick(m.windowHandle(), Qt::LeftButton, {}, credit->geometry().center());
    EXPECT_EQ(log.join(", ").toStdString(), "select 2");

    // A press on a marker that turns into a drag pans the map and selects nothing.
    log.clear();
    const M::Camera before = m.tileMap()->camera();
    const QPoint from = markerAt(2);
    // A press, two moves and a release add up to (80, -60), and the marker ends exactly that far
    // from where the press began.
    QTest::mousePress(m.windowHandle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(m.windowHandle(), from + QPoint(40, -30));
    QTest::mouseMove(m.windowHandle(), from + QPoint(80, -60));
    QTest::mouseRelease(m.windowHandle(), Qt::LeftButton, {}, from + QPoint(80, -60));
    EXPECT_FALSE(log.contains(QStringLiteral("select 2")));
    EXPECT_NE(m.tileMap()->camera().center.x, before.center.x);
    EXPECT_EQ(markerAt(2), from + QPoint(80, -60));
}

TEST_F(WebcamMapTest, EntriesWithoutAPositionGetNoMarker) {
    // A NaN latitude and an infinite longitude both count as no position, so those dots stay
    // hidden.
    WebcamMap& m = build({cam(nan, 10), cam(45, -80), cam(20, std::numeric_limits<double>::infinity())}, 0);
    EXPECT_FALSE(m.markers()[0]->isVisible());
    EXPECT_TRUE(m.markers()[1]->isVisible());
    EXPECT_FALSE(m.markers()[2]->isVisible());
    // The selected one has no place: the map opens on the default centre.
    const M::LatLng center = M::centerOf(m.tileMap()->camera());
    // With the selected entry unplaced, the map opens on (39, -98) at zoom 4.
    EXPECT_NEAR(center.lat, 39.0, 1e-9);
    EXPECT_NEAR(center.lng, -98.0, 1e-9);
    EXPECT_EQ(m.tileMap()->camera().zoom, 4);

    // An empty catalogue: the default centre and clicks that do nothing.
    WebcamMap& empty = build({}, 0);
    EXPECT_NEAR(M::centerOf(empty.tileMap()->camera()).lng, -98.0, 1e-9);
    QTest::mouseClick(empty.windowHandle(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_TRUE(log.isEmpty());
}

} // namespace
} // namespace vl::test
