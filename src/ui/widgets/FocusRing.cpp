/*
 * Decides when a widget shows its keyboard focus ring and paints that ring as a rounded outline.
 * The outline uses the active highlight colour, or the highlighted-text colour where the highlight
 * would not stand out from what lies under it.
 */
#include "ui/widgets/FocusRing.h"

#include <algorithm>

#include <QPainter>
#include <QWidget>

#include "ui/config/Theme.h"

namespace vl {

namespace {

constexpr qreal ringWidth = 2;
// What a control's edge needs to stand out (WCAG 2.1, non-text contrast).
constexpr double visible = 3.0;

} // namespace

bool FocusRing::shown(const QWidget* widget) {
    // Qt sets this window attribute once focus has moved by keyboard, so focus from a click alone
    // shows no ring.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void FocusRing::paint(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius,
                      const QColor& under) {
    const QPalette& colors = widget->palette();
    QColor ring = colors.color(QPalette::Active, QPalette::Highlight);
    // Below 3:1 the ring changes colour: an accent ring over an accent-filled button would be 1:1.
    if (Theme::contrast(ring, under) < visible) {
        ring = colors.color(QPalette::Active, QPalette::HighlightedText);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, ringWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = ringWidth / 2;
    // Insetting by half the pen keeps the 2-pixel stroke wholly inside `shape`. The radius shrinks
    // by the same amount, but not below zero.
    const qreal r = std::max<qreal>(0, radius - inset);
    painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), r, r);
    painter.restore();
}

} // namespace vl
