#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCache>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "support/Clock.h"
#include "support/Http.h"
#include "ui/widgets/WebMercator.h"

namespace vl {

class TileCache;

// A pannable, zoomable and turnable Web Mercator map of raster tiles from an XYZ URL template,
// with a layer of markers the application draws. Dragging pans, the wheel zooms about the
// pointer, pinches zoom and turn. The view belongs to the map: nothing but the user moves it.
class TileMap : public QWidget {
    Q_OBJECT
public:
    using LatLng = WebMercator::LatLng;
    using Camera = WebMercator::Camera;
    using Tile = WebMercator::Tile;

    struct Options {
        LatLng initialCenter;
        double initialZoom = 4.0;
        double initialRotation = 0.0; // degrees, clockwise
        double minZoom = 0.0;
        double maxZoom = 19.0;
        QColor background{224, 224, 224};
        QString urlTemplate;               // with {z}, {x} and {y}
        HttpHeaders headers;               // sent with every tile request
        std::function<void(LatLng)> onTap; // a click outside every marker
        QString cacheDir;                  // empty: "tile-cache" in the data folder
        Clock* clock = nullptr;            // for time-outs and the cache's freshness; null: the system's
    };

    // One element of the marker layer: a widget the application paints, shown upright in a box
    // of the given size centred on the point. The map does its pointer handling: `onHover` gets
    // true when the pointer enters the box and false when it leaves, `onTap` a click in it. Of
    // overlapping boxes the later one is on top and takes the pointer.
    struct Marker {
        LatLng point;
        QSize box;
        QPointer<QWidget> element;
        std::function<void(bool inside)> onHover;
        std::function<void()> onTap;
    };

    explicit TileMap(Options options, QWidget* parent = nullptr);
    ~TileMap() override;

    // Replaces the marker layer. The map takes the elements as its children; elements left out
    // stay the caller's to delete.
    void setMarkers(QList<Marker> markers);

    const Camera& camera() const { return _camera; }
    void setCamera(const Camera& camera);
    const Options& options() const { return _options; }

    // The tile level drawn at the current zoom.
    int tileLevel() const;
    // Tiles decoded and held in memory, and requests still running.
    bool hasTile(const Tile& tile) const;
    int tilesInMemory() const { return _memory.count(); }
    int tilesLoading() const { return int(_pending.size()); }

    // The URL template of maps built without one; tests point it at a loopback server. An
    // empty text restores the one the program was built with.
    static QString defaultUrlTemplate();
    static void setDefaultUrlTemplate(QString urlTemplate);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static quint64 _key(const Tile& tile);
    void _viewChanged();
    void _requestTiles();
    QCoro::Task<void> _fetch(Tile tile);
    void _placeMarkers();
    void _updateHover();
    // Index of the topmost marker whose box holds the point, or none.
    std::optional<int> _markerAt(QPointF point) const;
    void _zoomAbout(QPointF screen, double zoom);

    Options _options;
    Camera _camera;
    Clock& _clock;
    // Fetches still running hold both: the session must outlive its exchanges, and a tile that
    // arrives after the map went is still worth keeping.
    std::shared_ptr<HttpSession> _session;
    std::shared_ptr<TileCache> _cache;

    std::vector<Tile> _visible;
    QCache<quint64, QImage> _memory;
    QSet<quint64> _pending;
    QSet<quint64> _failed; // not asked again until they leave the view and come back

    QList<Marker> _markers;
    std::optional<Marker> _hovered;
    std::optional<QPointF> _cursor;

    std::optional<QPointF> _pressAt;
    Camera _pressCamera;
    bool _panning = false;
    Camera _gestureStart;
};

} // namespace vl
