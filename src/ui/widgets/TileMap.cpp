/*
 * Shows a Web Mercator raster-tile map and keeps it current as the view moves. Every view change
 * (setCamera, pan, wheel, pinch, native gestures, resize, show) goes through _viewChanged. That
 * works out the visible tiles, starts one _fetch coroutine for each tile not yet held, pending or
 * failed, moves the marker widgets and repaints. A fetch reads the disk cache, revalidates or
 * downloads, then decodes and puts the image into the in-memory QCache, which is all paintEvent
 * draws. Press, move and release tell a pan from a click by drag distance, and a click goes to the
 * topmost marker or to onTap.
 */
#include "ui/widgets/TileMap.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QApplication>
#include <QBuffer>
#include <QGestureEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>

#include "core/utils/AppPaths.h"
#include "support/BuildConfig.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "ui/widgets/TileCache.h"

namespace vl {

namespace {

using namespace std::chrono_literals;

// Decoded tiles kept while the map is shown: a few screens' worth at 256 KiB each.
constexpr int memoryTiles = 192;
// Bound on the whole tile-cache folder: 100 MiB.
constexpr qint64 diskCacheBytes = 100 * 1024 * 1024;
// No map tile comes near this; a server sending more is not serving tiles.
constexpr qint64 maxTileBytes = 4 * 1024 * 1024;
// 2048 × 2048 = 4,194,304 pixels, about 16 MiB once decoded at 4 bytes a pixel.
constexpr qint64 maxTilePixels = 2048 * 2048;
// tileLevel clamps to this, so zooming past 19 draws level-19 tiles scaled up.
constexpr int highestTileLevel = 19;
// One notch of an ordinary mouse wheel.
constexpr double zoomPerNotch = 0.5;

// A function-local static exists on first use, whatever the order of static initialisation; empty
// means the build's template.
QString& urlTemplateOverride() {
    static QString value;
    return value;
}

// The template is taken by value, so the replacements edit a copy: "{z}/{x}/{y}.png" with z=3,
// x=5, y=2 gives "3/5/2.png".
QString tileUrl(QString urlTemplate, const WebMercator::Tile& tile) {
    return urlTemplate.replace(QLatin1String("{z}"), QString::number(tile.z))
        .replace(QLatin1String("{x}"), QString::number(tile.x))
        .replace(QLatin1String("{y}"), QString::number(tile.y));
}

// In the painter's own format once, so paints never convert (tile servers like palette PNGs).
QImage decoded(QByteArray bytes) {
    // The buffer reads the by-value copy this function owns.
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // A tile is 256 or 512 pixels a side, and held at 4 bytes a pixel; a few kilobytes of PNG
    // may declare a thousand times that.
    const auto tooLarge = [](QSize size) { return qint64(size.width()) * size.height() > maxTilePixels; };
    // The size declared in the header is checked before any pixels are allocated: 4096 × 4096 is
    // about 16.8 M pixels and is refused. Some formats declare no size, so the decoded image is
    // checked again below.
    if (reader.size().isValid() && tooLarge(reader.size())) {
        return {};
    }
    const QImage image = reader.read();
    if (tooLarge(image.size())) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Catches NaN and infinities, which would break every later projection.
bool finite(const WebMercator::LatLng& p) {
    return std::isfinite(p.lat) && std::isfinite(p.lng);
}

} // namespace

QString TileMap::defaultUrlTemplate() {
    const QString& override = urlTemplateOverride();
    return override.isEmpty() ? QString::fromUtf8(build::tileUrlTemplate) : override;
}

void TileMap::setDefaultUrlTemplate(QString urlTemplate) {
    urlTemplateOverride() = std::move(urlTemplate);
}

// A null clock in the options means the system clock. Each cached QImage is inserted at the
// default cost of 1, so _memory holds at most memoryTiles decoded tiles.
TileMap::TileMap(Options options, QWidget* parent)
    : QWidget(parent)
    , _options(std::move(options))
    , _clock(_options.clock ? *_options.clock : Clock::system())
    , _session(std::make_shared<HttpSession>())
    , _memory(memoryTiles) {
    if (_options.urlTemplate.isEmpty()) {
        _options.urlTemplate = defaultUrlTemplate();
    }
    if (_options.cacheDir.isEmpty()) {
        _options.cacheDir = AppPaths::file(QStringLiteral("tile-cache"));
    }
    // Written as a negation so a NaN maxZoom also falls back to minZoom; every later std::clamp
    // needs lo ≤ hi.
    if (!(_options.minZoom <= _options.maxZoom)) {
        _options.maxZoom = _options.minZoom;
    }
    // A non-finite centre, zoom or rotation falls back to the default LatLng, minZoom or 0, and
    // the zoom is clamped into range.
    const LatLng start = finite(_options.initialCenter) ? _options.initialCenter : LatLng{};
    const double zoom = std::isfinite(_options.initialZoom) ? _options.initialZoom : _options.minZoom;
    _camera = WebMercator::cameraAt(start, std::clamp(zoom, _options.minZoom, _options.maxZoom),
                                    std::isfinite(_options.initialRotation) ? _options.initialRotation : 0.0);

    // Shared so fetch coroutines still running can keep the cache alive.
    _cache = std::make_shared<TileCache>(_options.cacheDir, diskCacheBytes, maxTileBytes, _clock);

    // Without tracking, move events come only while a button is held, and hover would not follow
    // the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
}

TileMap::~TileMap() = default;

// z goes in the bits from 48 up, x from 24, y below. At level 19, x and y are under 2^19, which
// fits in 24 bits: z=2, x=1, y=3 gives 2<<48 | 1<<24 | 3.
quint64 TileMap::_key(const Tile& tile) {
    return quint64(tile.z) << 48 | quint64(quint32(tile.x)) << 24 | quint64(quint32(tile.y));
}

// Rounds the zoom to the nearest level: zoom 4.6 draws level 5, and zoom 22 draws level 19.
int TileMap::tileLevel() const {
    return std::clamp(int(std::lround(_camera.zoom)), 0, highestTileLevel);
}

bool TileMap::hasTile(const Tile& tile) const {
    return _memory.contains(_key(tile));
}

// A camera with any non-finite field is ignored whole; otherwise its zoom is clamped to the
// options' range.
void TileMap::setCamera(const Camera& camera) {
    if (!std::isfinite(camera.center.x) || !std::isfinite(camera.center.y) || !std::isfinite(camera.zoom) ||
        !std::isfinite(camera.rotation)) {
        return;
    }
    _camera = camera;
    _camera.zoom = std::clamp(_camera.zoom, _options.minZoom, _options.maxZoom);
    _viewChanged();
}

void TileMap::setMarkers(QList<Marker> markers) {
    _markers = std::move(markers);
    // A null element, one already deleted, is left out of all placement and hit testing.
    for (const Marker& m : _markers) {
        if (!m.element) {
            continue;
        }
        if (m.element->parentWidget() != this) {
            m.element->setParent(this);
        }
        // The map decides which marker the pointer is on, so a press on a marker can still
        // become a pan.
        m.element->setAttribute(Qt::WA_TransparentForMouseEvents);
        m.element->resize(m.box);
        m.element->show();
        // Raising in list order leaves the last marker on top, which matches _markerAt scanning
        // from the end.
        m.element->raise();
    }
    _placeMarkers();
    // The new layer may put a different marker, or none, under the pointer.
    _updateHover();
}

void TileMap::_viewChanged() {
    // Tiles first so _visible is current before the repaint; hover last, after the markers have
    // moved.
    _requestTiles();
    _placeMarkers();
    _updateHover();
    update();
}

void TileMap::_requestTiles() {
    // A hidden or empty widget clears _visible, so paintEvent draws only the background and no
    // fetch starts.
    if (!isVisible() || width() <= 0 || height() <= 0) {
        _visible.clear();
        return;
    }
    _visible = WebMercator::visibleTiles(_camera, width(), height(), tileLevel());
    QSet<quint64> inView;
    for (const Tile& tile : _visible) {
        const quint64 key = _key(tile);
        inView.insert(key);
        // A tile already held, running or failed is not asked for again.
        if (_memory.contains(key) || _pending.contains(key) || _failed.contains(key)) {
            continue;
        }
        // Marked before the fetch starts; _fetch clears the key when it ends, whatever the
        // outcome, if the map still exists.
        _pending.insert(key);
        spawn(_fetch(tile));
    }
    // A failed tile gets another try only when it comes into view again.
    for (auto it = _failed.begin(); it != _failed.end();) {
        // Failed keys no longer in view are forgotten, so they are fetched again when they return.
        it = inView.contains(*it) ? std::next(it) : _failed.erase(it);
    }
}

QCoro::Task<void> TileMap::_fetch(Tile tile) {
    // Everything the coroutine needs after suspending is copied here: the map may be destroyed
    // while a request runs, and `self` tells whether it was.
    QPointer<TileMap> self(this);
    std::shared_ptr<HttpSession> session = _session;
    std::shared_ptr<TileCache> cache = _cache;
    Clock& clock = _clock;
    // Built before the first suspension, while _options is surely alive.
    const QUrl url(tileUrl(_options.urlTemplate, tile));

    std::optional<TileCache::Entry> kept = cache->find(url);
    QImage keptImage;
    if (kept) {
        keptImage = decoded(kept->body);
        // An undecodable file is deleted and treated as absent, so the request carries no
        // validators for it.
        if (keptImage.isNull()) {
            cache->remove(url);
            kept.reset();
        }
    }
    QImage image;
    // A fresh tile needs no network at all.
    if (kept && cache->isFresh(*kept)) {
        image = keptImage;
    } else {
        HttpRequest request;
        request.url = url;
        // Only validators: a tile server asks clients never to send "no-cache".
        request.headers = _options.headers;
        if (kept) {
            request.headers += TileCache::validators(*kept);
        }
        request.headTimeout = 30s;
        request.stallTimeout = 30s;
        request.maxBodyBytes = maxTileBytes;
        request.session = session.get();
        std::optional<HttpResponse> response;
        try {
            // Network failures and time-outs are swallowed and leave `response` empty.
            response = co_await httpFetch(clock, std::move(request));
        } catch (const std::exception&) {
            // No tile from the network this time; a kept one, however old, still shows.
        }
        // A 304 counts only with a kept tile to revalidate. Without one, no image results and the
        // tile is marked failed.
        if (response && response->status == 304 && kept) {
            cache->refresh(url, *kept, *response);
            image = keptImage;
        } else if (response && response->status == 200) {
            image = decoded(response->body);
            // Only a decodable body is stored, so a broken response never replaces a good file on
            // disk.
            if (!image.isNull()) {
                cache->store(url, *response);
            }
        }
        // Any other status, error or broken body falls back to the kept tile, stale or not.
        if (image.isNull()) {
            image = keptImage;
        }
    }
    // With the map gone the cache is already updated, and no member may be touched.
    if (!self) {
        co_return;
    }
    const quint64 key = _key(tile);
    _pending.remove(key);
    if (image.isNull()) {
        // Nothing to show, not even a stale tile: not tried again while it stays in view.
        _failed.insert(key);
        co_return;
    }
    // A map hidden meanwhile has dropped its decoded tiles; this one stays only on disk.
    if (isVisible()) {
        // QCache takes ownership and evicts the least recently used tile beyond the limit.
        _memory.insert(key, new QImage(std::move(image)));
        update();
    }
}

void TileMap::_placeMarkers() {
    for (const Marker& m : _markers) {
        if (!m.element) {
            continue;
        }
        const WebMercator::Point p = WebMercator::toScreen(_camera, width(), height(), m.point);
        // Non-finite positions, and positions more than a million pixels away, are hidden so the
        // int conversion below stays in range.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::abs(p.x) > 1e6 || std::abs(p.y) > 1e6) {
            m.element->hide();
            continue;
        }
        // Centres the box on the point: a 40 × 20 box at (100, 50) goes to (80, 40).
        m.element->move(int(std::lround(p.x - m.box.width() / 2.0)),
                        int(std::lround(p.y - m.box.height() / 2.0)));
        m.element->show();
    }
}

std::optional<int> TileMap::_markerAt(QPointF point) const {
    // Scans from last to first so the topmost of overlapping markers wins.
    for (int i = int(_markers.size()) - 1; i >= 0; --i) {
        const Marker& m = _markers[i];
        if (m.element && m.element->isVisible() && QRectF(m.element->geometry()).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void TileMap::_updateHover() {
    const std::optional<int> index = _cursor ? _markerAt(*_cursor) : std::nullopt;
    QWidget* now = index ? _markers[*index].element.data() : nullptr;
    QWidget* before = _hovered ? _hovered->element.data() : nullptr;
    // Same widget as before: nothing changes.
    if (_hovered && now == before) {
        return;
    }
    // Nothing hovered before or now.
    if (!_hovered && !now) {
        return;
    }
    // Leave first, then enter, so a listener never sees two markers under the pointer.
    const std::optional<Marker> left =
        std::exchange(_hovered, index ? std::optional(_markers[*index]) : std::nullopt);
    QPointer<TileMap> self(this);
    // The leave callback may destroy the map, so `self` is checked before touching members again.
    if (left && left->onHover) {
        left->onHover(false);
    }
    if (self && _hovered && _hovered->onHover) {
        // Copied so the callback survives if it resets _hovered or the markers while running.
        const auto entered = _hovered->onHover;
        entered(true);
    }
}

void TileMap::_zoomAbout(QPointF screen, double zoom) {
    if (!std::isfinite(zoom)) {
        return;
    }
    const double clamped = std::clamp(zoom, _options.minZoom, _options.maxZoom);
    // Already at the clamped zoom, as at minZoom or maxZoom, so nothing moves and nothing
    // repaints.
    if (clamped == _camera.zoom) {
        return;
    }
    _camera = WebMercator::zoomedAbout(_camera, width(), height(), {screen.x(), screen.y()}, clamped);
    _viewChanged();
}

bool TileMap::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF at = gesture->position();
        switch (gesture->gestureType()) {
        case Qt::ZoomNativeGesture:
            // The value is the change of magnification: 0.1 grows the map by a tenth.
            if (gesture->value() > -1) {
                _zoomAbout(at, _camera.zoom + std::log2(1 + gesture->value()));
            }
            return true;
        case Qt::RotateNativeGesture:
            // Counter-clockwise degrees; the camera counts clockwise.
            if (std::isfinite(gesture->value())) {
                _camera = WebMercator::rotatedAbout(_camera, width(), height(), {at.x(), at.y()},
                                                    _camera.rotation - gesture->value());
                _viewChanged();
            }
            return true;
        default:
            break;
        }
    } else if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // Totals are applied to the camera saved at the start, so steps never add up: a total
            // scale of 2 is exactly one zoom level more.
            if (pinch->state() == Qt::GestureStarted) {
                _gestureStart = _camera;
                _pressAt.reset(); // a pinch is no pan and no click
            }
            const QPointF at = mapFromGlobal(pinch->centerPoint());
            Camera next = _gestureStart;
            // A scale factor of zero or less has no logarithm; the zoom is left alone and only the
            // turn applies.
            if (pinch->totalScaleFactor() > 0) {
                next = WebMercator::zoomedAbout(next, width(), height(), {at.x(), at.y()},
                                                std::clamp(next.zoom + std::log2(pinch->totalScaleFactor()),
                                                           _options.minZoom, _options.maxZoom));
            }
            next = WebMercator::rotatedAbout(next, width(), height(), {at.x(), at.y()},
                                             _gestureStart.rotation + pinch->totalRotationAngle());
            // setCamera rejects non-finite results, clamps again and updates the view.
            setCamera(next);
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

void TileMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), _options.background);
    if (_visible.empty()) {
        return;
    }
    // Tiles of level z are scaled by 2^(zoom − z): at zoom 4.3 that is level 4 at about 1.23, so a
    // tileSize of 256 gives about 315 pixels a side.
    const int z = tileLevel();
    const double scale = std::exp2(_camera.zoom - z);
    const double side = WebMercator::tileSize * scale;
    const double levelSize = std::exp2(z);
    // The centre in level-z units, measured like tile.x × tileSize, so the difference below is
    // each tile's offset from it.
    const double cx = _camera.center.x * levelSize, cy = _camera.center.y * levelSize;
    // Turning after moving the origin to the middle turns the map about the widget's centre.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(_camera.rotation);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Tile& tile : _visible) {
        const QImage* image = _memory.object(_key(tile));
        // Tiles still loading leave the background showing.
        if (!image) {
            continue;
        }
        // Whole pixels at an unturned map keep the seams between tiles closed.
        QRectF target((tile.x * WebMercator::tileSize - cx) * scale,
                      (tile.y * WebMercator::tileSize - cy) * scale, side, side);
        if (_camera.rotation == 0) {
            target = QRectF(QPointF(std::round(target.left()), std::round(target.top())),
                            QPointF(std::round(target.right()), std::round(target.bottom())));
        }
        painter.drawImage(target, *image);
    }
}

void TileMap::resizeEvent(QResizeEvent*) {
    _viewChanged();
}

void TileMap::showEvent(QShowEvent*) {
    _viewChanged();
}

// Clearing _visible and _failed makes the next show ask for every tile again.
void TileMap::hideEvent(QHideEvent*) {
    // Decoded tiles are dropped while hidden; the disk cache brings them back, the fresh ones
    // without the network.
    _memory.clear();
    _failed.clear();
    _visible.clear();
}

void TileMap::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Ignored so the press reaches the parent.
        event->ignore();
        return;
    }
    _pressAt = event->position();
    // Whether this press is a pan or a click is decided by the moves that follow.
    _pressCamera = _camera;
    _panning = false;
}

void TileMap::mouseMoveEvent(QMouseEvent* event) {
    _cursor = event->position();
    if (_pressAt && (event->buttons() & Qt::LeftButton)) {
        const QPointF d = event->position() - *_pressAt;
        // Until the pointer has moved the platform's drag distance, the press can still be a
        // click.
        if (!_panning && d.manhattanLength() >= QApplication::startDragDistance()) {
            _panning = true;
        }
        if (_panning) {
            // Panned from the camera at the press by the whole offset, so moves never pile up
            // error.
            _camera = WebMercator::panned(_pressCamera, d.x(), d.y());
            _viewChanged();
            return;
        }
    }
    // _viewChanged already updates hover during a pan; other moves update it here.
    _updateHover();
}

void TileMap::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressAt) {
        event->ignore();
        return;
    }
    const QPointF at = *_pressAt;
    const bool panned = _panning;
    _pressAt.reset();
    _panning = false;
    if (panned) {
        return;
    }
    // Hit-tested at the press point, not the release point.
    if (const std::optional<int> index = _markerAt(at)) {
        // Copied so the callback stays valid if it replaces the markers.
        const auto tap = _markers[*index].onTap;
        if (tap) {
            tap();
        }
        return;
    }
    if (_options.onTap) {
        const auto tap = _options.onTap;
        tap(WebMercator::toLatLng(_camera, width(), height(), {at.x(), at.y()}));
    }
}

void TileMap::wheelEvent(QWheelEvent* event) {
    // 120 units is one notch: one notch up adds 0.5 zoom. A purely horizontal scroll has y 0 and
    // does nothing, but is still accepted.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) {
        _cursor = event->position();
        _zoomAbout(event->position(), _camera.zoom + notches * zoomPerNotch);
    }
    event->accept();
}

void TileMap::leaveEvent(QEvent*) {
    // With no cursor, _updateHover finds no marker and ends any hover.
    _cursor.reset();
    _updateHover();
}

} // namespace vl
