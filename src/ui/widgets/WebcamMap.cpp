/*
 * Builds the webcam map on top of TileMap, with one MarkerDot per catalogue entry and a credit
 * line in the bottom-left corner; a tap selects the nearest webcam. The constructor and rebuild
 * store their inputs and call _syncMarkers. That method updates the dots by index on every call,
 * but hands markers to the TileMap only when the catalogue itself changed. The initial centre is
 * chosen only in the constructor.
 */
#include "ui/widgets/WebcamMap.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "support/BuildConfig.h"
#include "ui/config/Theme.h"
#include "ui/widgets/MarkerDot.h"
#include "ui/widgets/TileMap.h"

namespace vl {

namespace {

constexpr WebMercator::LatLng defaultCenter{39.0, -98.0};

// A NaN or infinite coordinate counts as no position.
bool hasPosition(const Webcam& webcam) {
    return std::isfinite(webcam.lat) && std::isfinite(webcam.lng);
}

// The tile service's credit line. Clicks go through it to the map.
class Attribution : public QWidget {
public:
    explicit Attribution(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont small = font();
        small.setPixelSize(10);
        setFont(small);
        Theme::fill(this, {&ColorScheme::surface, 0.8}, false);
        Theme::use(this, {{QPalette::WindowText, &ColorScheme::onSurfaceVariant}});
        // Sized once here; WebcamMap's resizeEvent places it afterwards.
        resize(sizeHint());
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Pads 6 pixels on each side horizontally and 2 vertically, matching the rectangle
        // paintEvent draws text into.
        return {metrics.horizontalAdvance(text()) + 2 * 6, metrics.height() + 2 * 2};
    }

    static QString text() { return QStringLiteral("© OpenStreetMap contributors"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(rect(), 4, 4);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(6, 2, -6, -2), Qt::AlignCenter, text());
    }
};

// Entries compared field by field, with a NaN position equal to itself, so a catalogue holding
// one does not look new on every rebuild.
bool sameCatalogue(const QList<Webcam>& a, const QList<Webcam>& b) {
    // NaN never equals itself, so plain == would report every rebuild of such an entry as a
    // change.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    // The four-iterator form also compares lengths, so lists of different sizes are never the
    // same.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Webcam& x, const Webcam& y) {
        return x.location == y.location && x.uri == y.uri && same(x.lat, y.lat) && same(x.lng, y.lng) &&
               x.range == y.range;
    });
}

// Orders distances with a NaN after every number, so an entry without a position never wins.
bool nearer(double e, double d) {
    // nearer(NaN, 5) is false and nearer(3, NaN) is true, so a NaN distance held as the best is
    // replaced by any number.
    if (std::isnan(e)) {
        return false;
    }
    return std::isnan(d) || e < d;
}

} // namespace

WebcamMap::WebcamMap(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex,
                     SelectCallback onSelect, HoverCallback onHover, QWidget* parent)
    : QWidget(parent)
    , _webcams(std::move(webcams))
    , _selectedIndex(selectedIndex)
    , _hoveredIndex(hoveredIndex)
    , _onSelect(std::move(onSelect))
    , _onHover(std::move(onHover)) {
    const std::optional<Webcam> selected = _selected();
    TileMap::Options options;
    // Uses the selected webcam's position when it has a finite one, and defaultCenter otherwise.
    options.initialCenter = selected && hasPosition(*selected)
                                ? WebMercator::LatLng{selected->lat, selected->lng}
                                : defaultCenter;
    options.initialZoom = 4;
    options.initialRotation = 0;
    options.minZoom = 2;
    options.maxZoom = 12;
    options.background = QColor(224, 224, 224);
    options.headers = {{"User-Agent", QByteArray("VistaloomTileMap/") + build::appVersion + " (vistaloom)"}};
    options.onTap = [this](WebMercator::LatLng point) { _selectNearest(point); };
    // Both widgets are children of this, so Qt deletes them with it, before the callbacks that
    // capture this could outlive it.
    _map = new TileMap(std::move(options), this);
    _attribution = new Attribution(this);
    // Passing true hands the markers to the map on the first build.
    _syncMarkers(true);
}

WebcamMap::~WebcamMap() = default;

std::optional<Webcam> WebcamMap::_selected() const {
    // The index can be negative or past the end, and then there is no selection.
    if (_selectedIndex >= 0 && _selectedIndex < _webcams.size()) {
        return _webcams[_selectedIndex];
    }
    return std::nullopt;
}

void WebcamMap::rebuild(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex) {
    // Compared before the move, while the old catalogue is still held.
    const bool catalogueChanged = !sameCatalogue(webcams, _webcams);
    _webcams = std::move(webcams);
    _selectedIndex = selectedIndex;
    _hoveredIndex = hoveredIndex;
    // The view stays where the user left it; only the markers follow.
    _syncMarkers(catalogueChanged);
}

void WebcamMap::_syncMarkers(bool catalogueChanged) {
    // Markers keep their state by position in the catalogue.
    while (_dots.size() > _webcams.size()) {
        // Extra dots are deleted directly, in case the catalogue shrank.
        delete _dots.takeLast();
    }
    for (int i = 0; i < _webcams.size(); ++i) {
        const bool selected = i == _selectedIndex;
        const bool hovered = _hoveredIndex && *_hoveredIndex == i;
        // Each callback captures its catalogue index, so taps and hovers report positions in the
        // current catalogue.
        auto onTap = [this, i] {
            if (_onSelect) {
                _onSelect(i);
            }
        };
        auto onHover = [this, i](bool inside) {
            if (_onHover) {
                _onHover(inside ? std::optional<int>(i) : std::nullopt);
            }
        };
        // Existing dots are reused by position and only get their new state and callbacks.
        if (i < _dots.size()) {
            _dots[i]->rebuild(selected, hovered, onTap, onHover);
        } else {
            _dots.append(new MarkerDot(selected, hovered, onTap, onHover, _map));
        }
    }
    // A change of selection or hover alone leaves the map's marker list untouched.
    if (!catalogueChanged) {
        return;
    }
    QList<TileMap::Marker> markers;
    for (int i = 0; i < _webcams.size(); ++i) {
        MarkerDot* dot = _dots[i];
        // An entry without a position keeps its dot but is left out of the marker list. Marker
        // order therefore need not match catalogue indices, and each marker carries its own dot
        // pointer.
        if (!hasPosition(_webcams[i])) {
            dot->hide();
            continue;
        }
        markers.append({{_webcams[i].lat, _webcams[i].lng},
                        QSize(MarkerDot::boxSize, MarkerDot::boxSize),
                        dot,
                        [dot](bool inside) { inside ? dot->pointerEntered() : dot->pointerExited(); },
                        [dot] { dot->tapped(); }});
    }
    _map->setMarkers(std::move(markers));
    // Keeps the credit stacked above the map widget.
    _attribution->raise();
}

void WebcamMap::_selectNearest(WebMercator::LatLng point) {
    if (_webcams.isEmpty()) {
        return;
    }
    const auto distance = [&](const Webcam& w) {
        // This is the squared distance in plain degrees, with no projection and no wrap at ±180.
        // Point (0, 0) to a webcam at (3, 4) gives 25, and longitudes 179 and -179 count as 358
        // apart.
        return (point.lat - w.lat) * (point.lat - w.lat) + (point.lng - w.lng) * (point.lng - w.lng);
    };
    // Starts at entry 0 even when its distance is NaN; if every distance is NaN, index 0 is
    // chosen.
    int best = 0;
    double d = distance(_webcams[0]);
    for (int i = 1; i < _webcams.size(); ++i) {
        const double e = distance(_webcams[i]);
        if (nearer(e, d)) {
            best = i;
            d = e;
        }
    }
    // Only reports the choice; _selectedIndex changes when the caller calls rebuild.
    if (_onSelect) {
        _onSelect(best);
    }
}

void WebcamMap::resizeEvent(QResizeEvent*) {
    // The map fills the widget, and the credit sits 8 pixels from the left and bottom edges.
    _map->setGeometry(rect());
    const QSize size = _attribution->sizeHint();
    _attribution->setGeometry(8, height() - 8 - size.height(), size.width(), size.height());
}

} // namespace vl
