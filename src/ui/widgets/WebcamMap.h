#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QWidget>

#include "core/models/Webcam.h"
#include "ui/widgets/WebMercator.h"

namespace vl {

class MarkerDot;
class TileMap;

// The 2D map of every webcam, one marker each; a click selects the nearest. Long-lived: the
// home screen hands new inputs to `rebuild`, which never moves the view.
class WebcamMap : public QWidget {
    Q_OBJECT
public:
    using SelectCallback = std::function<void(int index)>;
    using HoverCallback = std::function<void(std::optional<int> index)>;

    WebcamMap(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex,
              SelectCallback onSelect, HoverCallback onHover, QWidget* parent = nullptr);
    ~WebcamMap() override;

    void rebuild(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex);

    const QList<Webcam>& webcams() const { return _webcams; }
    int selectedIndex() const { return _selectedIndex; }
    std::optional<int> hoveredIndex() const { return _hoveredIndex; }

    // The webcam at selectedIndex, or none when the index is outside the catalogue.
    std::optional<Webcam> _selected() const;
    // Selects the webcam nearest to the point in plain degrees; public so the rule can be
    // tested on exact points.
    void _selectNearest(WebMercator::LatLng point);

    TileMap* tileMap() const { return _map; }
    // The marker of each catalogue entry (hidden for an entry without a usable position).
    const QList<MarkerDot*>& markers() const { return _dots; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _syncMarkers(bool catalogueChanged);

    QList<Webcam> _webcams;
    int _selectedIndex = 0;
    std::optional<int> _hoveredIndex;
    SelectCallback _onSelect;
    HoverCallback _onHover;

    TileMap* _map = nullptr;
    QWidget* _attribution = nullptr;
    QList<MarkerDot*> _dots;
};

} // namespace vl
