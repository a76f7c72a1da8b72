#include "ui/widgets/WebcamMap.h"

#include <QPainter>

namespace vl {

WebcamMap::WebcamMap(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex,
                     SelectCallback onSelect, HoverCallback onHover, QWidget* parent)
    : QWidget(parent)
    , _onSelect(std::move(onSelect))
    , _onHover(std::move(onHover)) {
    rebuild(std::move(webcams), selectedIndex, hoveredIndex);
}

void WebcamMap::rebuild(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex) {
    _webcams = std::move(webcams);
    _selectedIndex = selectedIndex;
    _hoveredIndex = hoveredIndex;
    update();
}

void WebcamMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(224, 224, 224));
}

} // namespace vl
