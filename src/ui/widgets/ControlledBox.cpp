/*
 * Draws a fixed-size check box in the theme's colours. A round layer shows hover, press or focus,
 * an outlined or filled square with a tick shows the state, and the shared focus ring is added
 * when keyboard focus shows. The whole widget is the click area.
 */
#include "ui/widgets/ControlledBox.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/config/Theme.h"
#include "ui/widgets/FocusRing.h"

namespace vl {

ControlledBox::ControlledBox(QWidget* parent)
    : QCheckBox(parent) {
    // Fixing the size at the 24 x 24 hint leaves a 3-pixel margin around the 18-pixel box centred
    // in paintEvent.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    Theme::use(this, {{QPalette::Mid, &ColorScheme::onSurfaceVariant},
                      {QPalette::Highlight, &ColorScheme::primary},
                      {QPalette::HighlightedText, &ColorScheme::onPrimary},
                      {QPalette::WindowText, &ColorScheme::onSurface}});
}

bool ControlledBox::hitButton(const QPoint& pos) const {
    // The corners outside the drawn circle count too, so a press anywhere on the widget reports a
    // click.
    return rect().contains(pos);
}

void ControlledBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    // Hover, focus and press share one circle over the whole widget: the text colour at 8% alpha,
    // or 12% while pressed.
    if (underMouse() || hasFocus() || isDown()) {
        QColor layer = p.color(QPalette::WindowText);
        layer.setAlphaF(isDown() ? 0.12 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawEllipse(QRectF(rect()));
    }
    // An 18-pixel box with a two-pixel stroke, centred.
    const QRectF box(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), QSizeF(18, 18));
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.color(QPalette::Highlight));
        painter.drawRoundedRect(box, 2, 2);
        QPainterPath tick;
        tick.moveTo(box.left() + 4, box.top() + 9.5);
        tick.lineTo(box.left() + 7.5, box.top() + 13);
        tick.lineTo(box.left() + 14, box.top() + 5.5);
        painter.setPen(
            QPen(p.color(QPalette::HighlightedText), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(p.color(QPalette::Mid), 2));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so insetting by one pixel keeps the 2-pixel outline
        // inside the 18-pixel box instead of half outside it.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
    if (FocusRing::shown(this)) {
        // A radius of half the shorter side makes the ring a circle that matches the hover layer.
        FocusRing::paint(painter, this, QRectF(rect()), std::min(width(), height()) / 2.0,
                         p.color(QPalette::Window));
    }
}

} // namespace vl
