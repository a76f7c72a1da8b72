/*
 * Paints a side panel's surface in the low container colour with a one-pixel shade down its right
 * edge, and accepts presses and releases so they stop at the panel.
 */
#include "ui/widgets/PanelSurface.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/config/Theme.h"

namespace vl {

PanelSurface::PanelSurface(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_NoMousePropagation);
    Theme::fill(this, &ColorScheme::surfaceContainerLow, false);
    Theme::use(this, {{QPalette::Dark, {&ColorScheme::shadow, 0.25}}});
}

void PanelSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The rightmost pixel column is the shade: the shadow colour at a quarter strength, set as
    // Dark above.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), palette().color(QPalette::Dark));
}

void PanelSurface::mousePressEvent(QMouseEvent* event) {
    // Accepting, together with WA_NoMousePropagation, keeps the click from reaching the parent.
    event->accept();
}

void PanelSurface::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

} // namespace vl
