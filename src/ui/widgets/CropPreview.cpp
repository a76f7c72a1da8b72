#include "ui/widgets/CropPreview.h"

#include <QPainter>

#include "ui/config/AppTheme.h"

namespace vl {

CropPreview::CropPreview(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center,
                         ChangedCallback onChanged, DragEndCallback onDragEnd, QWidget* parent)
    : QWidget(parent)
    , _onChanged(std::move(onChanged))
    , _onDragEnd(std::move(onDragEnd)) {
    rebuild(std::move(file), monitorSize, monitorIndex, label, center);
}

void CropPreview::rebuild(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center) {
    _file = std::move(file);
    _monitorSize = monitorSize;
    _monitorIndex = monitorIndex;
    _label = label;
    _center = center;
    update();
}

void CropPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ColorScheme& scheme = AppTheme::current();
    painter.fillRect(rect(), scheme.surface);
    painter.setPen(QPen(scheme.primary, 2));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

} // namespace vl
