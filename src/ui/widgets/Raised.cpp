/*
 * Paints a raised surface that acts as a button, in the high container colour with a thin shade
 * outline, as a plain rectangle or with only its right corners rounded at a 12-pixel radius. It
 * darkens a little on hover and more when pressed. Its size hint is its layout's, or an invalid
 * size without one.
 */
#include "ui/widgets/Raised.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/config/Theme.h"
#include "ui/widgets/FocusRing.h"

namespace vl {

Raised::Raised(bool roundRight, QWidget* parent)
    : QAbstractButton(parent)
    , _roundRight(roundRight) {
    Theme::fill(this, &ColorScheme::surfaceContainerHigh, false);
    Theme::use(this, {{QPalette::Dark, {&ColorScheme::shadow, 0.25}}});
}

QSize Raised::sizeHint() const {
    return layout() ? layout()->sizeHint() : QSize();
}

void Raised::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Top, right and bottom are inset half a pixel so the outline lands on whole pixels; the left
    // edge stays at 0.
    const QRectF box = QRectF(rect()).adjusted(0, 0.5, -0.5, -0.5);
    if (_roundRight) {
        const qreal r = 12;
        path.moveTo(box.topLeft());
        path.lineTo(box.right() - r, box.top());
        // The top-right corner, swept clockwise from twelve to three o'clock.
        path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(box.right(), box.bottom() - r);
        path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
    } else {
        path.addRect(box);
    }
    QColor fill = palette().color(QPalette::Window);
    if (isDown()) {
        // darker divides the brightness by the factor over 100: by 1.08 when pressed, by 1.04 on
        // hover.
        fill = fill.darker(108);
    } else if (underMouse()) {
        fill = fill.darker(104);
    }
    painter.fillPath(path, fill);
    painter.setPen(QPen(palette().color(QPalette::Dark), 1));
    painter.drawPath(path);
    if (FocusRing::shown(this)) {
        // The ring's radius follows the corners: 12 when rounded, 0 when square.
        FocusRing::paint(painter, this, QRectF(rect()), _roundRight ? 12 : 0, fill);
    }
}

} // namespace vl
