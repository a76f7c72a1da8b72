/*
 * Paints a button that gets its size from its children's layout and draws itself only when there
 * is something to show. The tint is a rounded rectangle of the text colour while pressed or under
 * the pointer. The focus ring is drawn when FocusRing::shown says so.
 */
#include "ui/widgets/TitleArea.h"

#include <QLayout>
#include <QPainter>

#include "ui/widgets/FocusRing.h"

namespace vl {

TitleArea::TitleArea(QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Entering and leaving then repaint, so the hover tint comes and goes.
    setAttribute(Qt::WA_Hover);
}

QSize TitleArea::sizeHint() const {
    // Without a layout the hint is an invalid size.
    return layout() ? layout()->sizeHint() : QSize();
}

QSize TitleArea::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize();
}

void TitleArea::paintEvent(QPaintEvent*) {
    const bool tinted = isDown() || underMouse();
    const bool ring = FocusRing::shown(this);
    // Most paints have nothing to draw: no painter for those.
    if (!tinted && !ring) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (tinted) {
        QColor tint = palette().color(QPalette::WindowText);
        // A pressed area is tinted at 12% and a hovered one at 8% of the text colour.
        tint.setAlphaF(isDown() ? 0.12 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (ring) {
        FocusRing::paint(painter, this, QRectF(rect()), 8, palette().color(QPalette::Window));
    }
}

} // namespace vl
