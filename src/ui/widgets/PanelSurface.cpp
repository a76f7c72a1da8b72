#include "ui/widgets/PanelSurface.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/config/AppTheme.h"

namespace vl {

PanelSurface::PanelSurface(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_NoMousePropagation);
}

void PanelSurface::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current();
    QPainter painter(this);
    painter.fillRect(rect(), scheme.surfaceContainerLow);
    QColor edge = scheme.shadow;
    edge.setAlphaF(0.25);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), edge);
}

void PanelSurface::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void PanelSurface::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

} // namespace vl
