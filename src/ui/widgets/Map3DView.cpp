#include "ui/widgets/Map3DView.h"

#include <QPainter>

#include "support/Clock.h"

namespace vl {

Map3DView::Map3DView(double lat, double lng, int range, QString apiKey, bool hidden, Clock& clock,
                     QWidget* parent)
    : QWidget(parent)
    , _clock(clock) {
    rebuild(lat, lng, range, std::move(apiKey), hidden);
}

void Map3DView::rebuild(double lat, double lng, int range, QString apiKey, bool hidden) {
    _lat = lat;
    _lng = lng;
    _range = range;
    _apiKey = std::move(apiKey);
    _hidden = hidden;
    update();
}

void Map3DView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x0a, 0x0f, 0x1e));
}

} // namespace vl
