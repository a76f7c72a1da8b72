#pragma once

#include <vector>

namespace vl {

// The arithmetic of the Web Mercator projection (EPSG:3857) with 256-pixel tiles in the XYZ
// scheme, and of a camera looking at it. Plain numbers only, so the map's geometry is tested
// without a widget.
class WebMercator {
public:
    static constexpr double tileSize = 256.0;
    // The projection's edge: beyond it the square world would be taller than wide.
    static constexpr double maxLatitude = 85.0511287798066;

    struct LatLng {
        double lat = 0.0;
        double lng = 0.0;
    };
    struct Point {
        double x = 0.0;
        double y = 0.0;
    };
    struct Tile {
        int x = 0;
        int y = 0;
        int z = 0;
        bool operator==(const Tile&) const = default;
    };

    // What a map shows: the world point in the middle of the view (in pixels of zoom level 0,
    // so it is free to leave the world), the zoom level and the clockwise turn in degrees.
    struct Camera {
        Point center;
        double zoom = 0.0;
        double rotation = 0.0;
    };

    // The world's side in pixels at a (possibly fractional) zoom level.
    static double worldSize(double zoom);
    // World pixels at that zoom; the latitude is held inside the projection's edge.
    static Point project(LatLng point, double zoom);
    static LatLng unproject(Point pixel, double zoom);
    // The tile holding the point at a whole zoom level.
    static Tile tileAt(LatLng point, int zoom);

    static Camera cameraAt(LatLng center, double zoom, double rotation);
    static LatLng centerOf(const Camera& camera);

    // Screen coordinates are relative to the view's top-left corner; width and height give the
    // view's size.
    static Point toScreen(const Camera& camera, double width, double height, LatLng point);
    static LatLng toLatLng(const Camera& camera, double width, double height, Point screen);

    // The camera moved so the content follows the pointer by (dx, dy) screen pixels.
    static Camera panned(const Camera& camera, double dx, double dy);
    // The camera at another zoom or turn, keeping the world point under `screen` where it is.
    static Camera zoomedAbout(const Camera& camera, double width, double height, Point screen, double zoom);
    static Camera rotatedAbout(const Camera& camera, double width, double height, Point screen,
                               double rotation);

    // The tiles of level z that the view touches, nearest the middle first; only tiles inside
    // the one world (no copies east or west).
    static std::vector<Tile> visibleTiles(const Camera& camera, double width, double height, int z);

private:
    static Point _toWorld0(const Camera& camera, double width, double height, Point screen);
    static Point _fromWorld0(const Camera& camera, double width, double height, Point world0);
    // `next` moved so the world point under `screen` in `before` stays under it.
    static Camera _keptUnder(const Camera& before, Camera next, double width, double height, Point screen);
};

} // namespace vl
