/*
 * Checks the static WebMercator helpers against worked numbers: projection to pixels and back,
 * tile lookup, screen mapping under a turned camera, camera moves about the pointer, and the tiles
 * listed for a view. The expected pixels fit a world 256 pixels wide at zoom 0 that doubles with
 * each level. So the origin lands at 128 at zoom 0, and at 1024 at zoom 3, which is half of 2048.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "ui/widgets/WebMercator.h"

namespace vl::test {
namespace {

using M = WebMercator;

// Each case is checked both ways. Projecting must hit the pixel within 1e-6, and unprojecting that
// pixel must return the point within 1e-9. At zoom 1 the world is 512 wide, so longitude -180 on
// the equator lands at (0, 256).
TEST(WebMercator, ProjectsBothWays) {
    struct Case {
        const char* name;
        M::LatLng point;
        double zoom;
        M::Point pixel;
    };
    const Case cases[] = {
        {"origin at zoom 0", {0, 0}, 0, {128, 128}},
        {"origin at zoom 3", {0, 0}, 3, {1024, 1024}},
        {"date line west, equator", {0, -180}, 1, {0, 256}},
        {"the projection's north edge", {M::maxLatitude, 0}, 0, {128, 0}},
        {"the projection's south edge", {-M::maxLatitude, 90}, 0, {192, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const M::Point p = M::project(c.point, c.zoom);
        EXPECT_NEAR(p.x, c.pixel.x, 1e-6);
        EXPECT_NEAR(p.y, c.pixel.y, 1e-6);
        const M::LatLng back = M::unproject(p, c.zoom);
        EXPECT_NEAR(back.lat, c.point.lat, 1e-9);
        EXPECT_NEAR(back.lng, c.point.lng, 1e-9);
    }
    // Beyond the edge a latitude is held at it rather than running off to infinity.
    EXPECT_NEAR(M::project({89.9, 0}, 0).y, 0, 1e-6);
}

TEST(WebMercator, FindsTheTileOfAPoint) {
    // London at zoom 10: (-0.1278 + 180) / 360 * 1024 is about 511.6, so the column is 511.
    EXPECT_EQ(M::tileAt({51.5074, -0.1278}, 10), (M::Tile{511, 340, 10}));
    EXPECT_EQ(M::tileAt({0, 0}, 0), (M::Tile{0, 0, 0}));
    // At zoom 2 there are four tiles per side, and the pole and longitude 180 lie on the far
    // edges. The expected tile is held at index 3 rather than 4.
    EXPECT_EQ(M::tileAt({-90, 180}, 2), (M::Tile{3, 3, 2}));
}

TEST(WebMercator, MapsScreenAndPointsUnderATurnedCamera) {
    // Turned 90 degrees clockwise: east shows below the middle, north to the right of it.
    const M::Camera camera = M::cameraAt({0, 0}, 0, 90);
    // At zoom 0, longitude 90 projects 64 pixels east of the centre. Turned 90 degrees, that
    // offset points down, giving y = 128 + 64 = 192 in a 256 view.
    const M::Point east = M::toScreen(camera, 256, 256, {0, 90});
    EXPECT_NEAR(east.x, 128, 1e-9);
    EXPECT_NEAR(east.y, 192, 1e-9);
    const M::Point north = M::toScreen(camera, 256, 256, {60, 0});
    EXPECT_GT(north.x, 128);
    EXPECT_NEAR(north.y, 128, 1e-9);
    // Mapping the screen point back must undo the turn, and the middle of the view must stay the
    // camera's centre.
    const M::LatLng back = M::toLatLng(camera, 256, 256, {128, 192});
    EXPECT_NEAR(back.lat, 0, 1e-9);
    EXPECT_NEAR(back.lng, 90, 1e-9);
    const M::LatLng middle = M::toLatLng(camera, 256, 256, {128, 128});
    EXPECT_NEAR(middle.lat, 0, 1e-9);
    EXPECT_NEAR(middle.lng, 0, 1e-9);
}

// Zooming and turning must keep the place under the pointer at (300, 100) of an 800 x 600 view,
// with the camera already turned 30 degrees. Panning must shift that place by exactly the pan.
TEST(WebMercator, PansZoomsAndTurnsAboutThePointer) {
    const M::Camera start = M::cameraAt({48.85, 2.35}, 5, 30);
    const M::Point pointer{300, 100};
    const M::LatLng under = M::toLatLng(start, 800, 600, pointer);

    const M::Camera zoomed = M::zoomedAbout(start, 800, 600, pointer, 7.5);
    const M::Point stays = M::toScreen(zoomed, 800, 600, under);
    EXPECT_NEAR(stays.x, pointer.x, 1e-6);
    EXPECT_NEAR(stays.y, pointer.y, 1e-6);
    EXPECT_EQ(zoomed.zoom, 7.5);

    const M::Camera turned = M::rotatedAbout(start, 800, 600, pointer, -45);
    const M::Point still = M::toScreen(turned, 800, 600, under);
    EXPECT_NEAR(still.x, pointer.x, 1e-6);
    EXPECT_NEAR(still.y, pointer.y, 1e-6);

    // Panning carries the content with the pointer, also when turned.
    const M::Camera panned = M::panned(start, 40, -25);
    const M::Point moved = M::toScreen(panned, 800, 600, under);
    EXPECT_NEAR(moved.x, pointer.x + 40, 1e-6);
    EXPECT_NEAR(moved.y, pointer.y - 25, 1e-6);
}

TEST(WebMercator, ListsOnlyTheTilesInView) {
    struct Case {
        const char* name;
        M::Camera camera;
        double width, height;
        int z;
        std::vector<M::Tile> tiles;
    };
    const Case cases[] = {
        {"a square view over the middle of level 2",
         M::cameraAt({0, 0}, 2, 0),
         256,
         256,
         2,
         {{1, 1, 2}, {2, 1, 2}, {1, 2, 2}, {2, 2, 2}}},
        {"a view lined up with one tile", {{32, 32}, 2, 0}, 256, 256, 2, {{0, 0, 2}}},
        {"west of the world: no copies", {{-200, 128}, 2, 0}, 256, 256, 2, {}},
        // Turned 45 degrees, the view's diamond misses the corner tiles of its bounding box.
        {"turned", {{32, 32}, 2, 45}, 256, 256, 2, {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}},
        {"an empty view", M::cameraAt({0, 0}, 2, 0), 0, 100, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<M::Tile> got = M::visibleTiles(c.camera, c.width, c.height, c.z);
        std::vector<M::Tile> want = c.tiles;
        // The order of visibleTiles is left open. Both lists are sorted by row, then column,
        // before comparing, so only the set of tiles counts.
        const auto order = [](const M::Tile& a, const M::Tile& b) {
            return std::tie(a.y, a.x) < std::tie(b.y, b.x);
        };
        std::sort(got.begin(), got.end(), order);
        std::sort(want.begin(), want.end(), order);
        EXPECT_EQ(got, want);
    }
}

} // namespace
} // namespace vl::test
