/*
 * Implements Web Mercator arithmetic: latitude and longitude to world pixels and back at any zoom,
 * and a camera whose centre is kept in zoom-0 world pixels. Screen points reach the world through
 * _toWorld0 and come back through _fromWorld0, which undo the view's centring, its turn and its
 * zoom scale in opposite orders. Panning, zooming and rotating build on the same steps.
 * visibleTiles maps the view's corners into a tile level and keeps the tiles that a
 * separating-axis test finds overlapping the view.
 */
#include "ui/widgets/WebMercator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace vl {

namespace {

using Point = WebMercator::Point;

constexpr double pi = std::numbers::pi;

double radians(double degrees) {
    return degrees * pi / 180.0;
}

// Turns a screen vector clockwise by the given degrees (screen y grows downwards).
Point turned(Point v, double degrees) {
    // This is a standard rotation matrix; with y growing downwards, a positive angle turns
    // clockwise on screen: turned({1, 0}, 90) gives {0, 1}, from right to down.
    const double a = radians(degrees), c = std::cos(a), s = std::sin(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// Separating-axis test for two convex quadrilaterals.
bool overlaps(const std::array<Point, 4>& a, const std::array<Point, 4>& b) {
    // Only p's edges are tried as axes here, so the test below runs it both ways to cover every
    // edge of both quadrilaterals.
    const auto separatedAlongEdgesOf = [](const std::array<Point, 4>& p, const std::array<Point, 4>& q) {
        for (size_t i = 0; i < p.size(); ++i) {
            const Point e{p[(i + 1) % p.size()].x - p[i].x, p[(i + 1) % p.size()].y - p[i].y};
            // This is the edge's perpendicular, left unnormalised; both shapes are projected onto
            // the same axis, so the scale does not change the comparison.
            const Point axis{-e.y, e.x};
            double pMin = std::numeric_limits<double>::infinity(), pMax = -pMin, qMin = pMin, qMax = -pMin;
            for (const Point& v : p) {
                const double d = v.x * axis.x + v.y * axis.y;
                pMin = std::min(pMin, d);
                pMax = std::max(pMax, d);
            }
            for (const Point& v : q) {
                const double d = v.x * axis.x + v.y * axis.y;
                qMin = std::min(qMin, d);
                qMax = std::max(qMax, d);
            }
            // Touching edges do not count: a tile that only borders the view is not in it.
            if (pMax <= qMin || qMax <= pMin) {
                return true;
            }
        }
        return false;
    };
    // The shapes overlap only when no edge of either one separates them.
    return !separatedAlongEdgesOf(a, b) && !separatedAlongEdgesOf(b, a);
}

} // namespace

double WebMercator::worldSize(double zoom) {
    // For example, zoom 0 gives 256 and zoom 1.5 gives about 724.1.
    return tileSize * std::exp2(zoom);
}

WebMercator::Point WebMercator::project(LatLng point, double zoom) {
    const double size = worldSize(zoom);
    // The clamp keeps the logarithm finite; at ±90 degrees s would be ±1, and the log would divide
    // by zero or take log 0.
    const double lat = std::clamp(point.lat, -maxLatitude, maxLatitude);
    const double s = std::sin(radians(lat));
    // x maps longitude -180..180 linearly onto 0..size, so longitude 0 at zoom 0 gives 128. y is
    // size/2 at the equator and about 0 at maxLatitude.
    return {(point.lng + 180.0) / 360.0 * size, (0.5 - std::log((1 + s) / (1 - s)) / (4 * pi)) * size};
}

WebMercator::LatLng WebMercator::unproject(Point pixel, double zoom) {
    const double size = worldSize(zoom);
    // This inverts project: y = 0 gives atan(sinh(pi)), about 85.0511 degrees. x is not wrapped,
    // so points outside 0..size give longitudes beyond ±180.
    const double n = pi * (1 - 2 * pixel.y / size);
    return {std::atan(std::sinh(n)) * 180.0 / pi, pixel.x / size * 360.0 - 180.0};
}

WebMercator::Tile WebMercator::tileAt(LatLng point, int zoom) {
    const Point p = project(point, zoom);
    // Longitude 180 projects to x = size exactly, one tile past the grid. At zoom 2 it floors to 4
    // and is clamped back to the last index, 3.
    const double last = std::exp2(zoom) - 1;
    return {int(std::clamp(std::floor(p.x / tileSize), 0.0, last)),
            int(std::clamp(std::floor(p.y / tileSize), 0.0, last)), zoom};
}

WebMercator::Camera WebMercator::cameraAt(LatLng center, double zoom, double rotation) {
    // The centre is stored at zoom 0, so changing the zoom never rescales it.
    return {project(center, 0), zoom, rotation};
}

WebMercator::LatLng WebMercator::centerOf(const Camera& camera) {
    return unproject(camera.center, 0);
}

WebMercator::Point WebMercator::_toWorld0(const Camera& camera, double width, double height, Point screen) {
    // The point is taken as an offset from the view's middle, turned back by the camera's
    // rotation, then divided by 2^zoom. At zoom 1, with no turn, point (500, 300) in an 800 x 600
    // view lies 50 zoom-0 pixels right of the centre.
    const Point v = turned({screen.x - width / 2, screen.y - height / 2}, -camera.rotation);
    const double scale = std::exp2(camera.zoom);
    return {camera.center.x + v.x / scale, camera.center.y + v.y / scale};
}

WebMercator::Point WebMercator::_fromWorld0(const Camera& camera, double width, double height, Point world0) {
    const double scale = std::exp2(camera.zoom);
    // Applies the steps of _toWorld0 in reverse order, so the two functions invert each other.
    const Point v =
        turned({(world0.x - camera.center.x) * scale, (world0.y - camera.center.y) * scale}, camera.rotation);
    return {width / 2 + v.x, height / 2 + v.y};
}

WebMercator::Point WebMercator::toScreen(const Camera& camera, double width, double height, LatLng point) {
    return _fromWorld0(camera, width, height, project(point, 0));
}

WebMercator::LatLng WebMercator::toLatLng(const Camera& camera, double width, double height, Point screen) {
    return unproject(_toWorld0(camera, width, height, screen), 0);
}

WebMercator::Camera WebMercator::panned(const Camera& camera, double dx, double dy) {
    // The centre moves against the drag so the content follows the pointer: dx = 10 at zoom 2 with
    // no turn moves center.x by -2.5.
    const Point v = turned({dx, dy}, -camera.rotation);
    const double scale = std::exp2(camera.zoom);
    Camera moved = camera;
    moved.center = {camera.center.x - v.x / scale, camera.center.y - v.y / scale};
    return moved;
}

WebMercator::Camera WebMercator::_keptUnder(const Camera& before, Camera next, double width, double height,
                                            Point screen) {
    // The anchor is read with the old camera. The new centre is then solved so that _toWorld0 with
    // `next` maps `screen` back onto that anchor.
    const Point anchor = _toWorld0(before, width, height, screen);
    const Point v = turned({screen.x - width / 2, screen.y - height / 2}, -next.rotation);
    const double scale = std::exp2(next.zoom);
    next.center = {anchor.x - v.x / scale, anchor.y - v.y / scale};
    return next;
}

WebMercator::Camera WebMercator::zoomedAbout(const Camera& camera, double width, double height, Point screen,
                                             double zoom) {
    Camera next = camera;
    next.zoom = zoom;
    return _keptUnder(camera, next, width, height, screen);
}

WebMercator::Camera WebMercator::rotatedAbout(const Camera& camera, double width, double height, Point screen,
                                              double rotation) {
    Camera next = camera;
    next.rotation = rotation;
    return _keptUnder(camera, next, width, height, screen);
}

std::vector<WebMercator::Tile> WebMercator::visibleTiles(const Camera& camera, double width, double height,
                                                         int z) {
    std::vector<Tile> tiles;
    // The negated test also rejects NaN sizes.
    if (!(width > 0) || !(height > 0)) {
        return tiles;
    }
    // The view's corners in world pixels of level z.
    const double toLevel = std::exp2(z);
    std::array<Point, 4> view;
    const std::array<Point, 4> corners{Point{0, 0}, Point{width, 0}, Point{width, height}, Point{0, height}};
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (size_t i = 0; i < corners.size(); ++i) {
        // A turned view is a general quadrilateral, so its bounding box over-counts tiles; the
        // exact corners are kept for the overlap test below.
        const Point w = _toWorld0(camera, width, height, corners[i]);
        view[i] = {w.x * toLevel, w.y * toLevel};
        minX = std::min(minX, view[i].x);
        maxX = std::max(maxX, view[i].x);
        minY = std::min(minY, view[i].y);
        maxY = std::max(maxY, view[i].y);
    }
    const double last = toLevel - 1;
    // Any NaN or infinity makes the sum non-finite. A view that ends exactly at the world's edge,
    // or lies wholly outside it, yields no tiles.
    if (!std::isfinite(minX + maxX + minY + maxY) || maxX <= 0 || maxY <= 0 || minX >= toLevel * tileSize ||
        minY >= toLevel * tileSize) {
        return tiles;
    }
    // The bounding range is clamped into the one world's grid, which is why no copies east or west
    // are produced.
    const int x0 = int(std::clamp(std::floor(minX / tileSize), 0.0, last));
    const int x1 = int(std::clamp(std::floor(maxX / tileSize), 0.0, last));
    const int y0 = int(std::clamp(std::floor(minY / tileSize), 0.0, last));
    const int y1 = int(std::clamp(std::floor(maxY / tileSize), 0.0, last));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double left = x * tileSize, top = y * tileSize;
            const std::array<Point, 4> square{Point{left, top}, Point{left + tileSize, top},
                                              Point{left + tileSize, top + tileSize},
                                              Point{left, top + tileSize}};
            if (overlaps(view, square)) {
                tiles.push_back({x, y, z});
            }
        }
    }
    // The middle is in tile units, shifted by half a tile because tile x's centre lies at x + 0.5.
    // A middle at 640 pixels gives 2.5 tiles, so midX = 2 and tile 2 (512..768) has distance 0.
    const double midX = (minX + maxX) / 2 / tileSize - 0.5, midY = (minY + maxY) / 2 / tileSize - 0.5;
    // A stable sort keeps row-major order among tiles at equal distance.
    std::stable_sort(tiles.begin(), tiles.end(), [&](const Tile& a, const Tile& b) {
        return std::hypot(a.x - midX, a.y - midY) < std::hypot(b.x - midX, b.y - midY);
    });
    return tiles;
}

} // namespace vl
