#include "ui/widgets/Raised.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/config/AppTheme.h"

namespace vl {

Raised::Raised(bool roundRight, QWidget* parent)
    : QAbstractButton(parent)
    , _roundRight(roundRight) {}

QSize Raised::sizeHint() const {
    return layout() ? layout()->sizeHint() : QSize();
}

void Raised::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF box = QRectF(rect()).adjusted(0, 0.5, -0.5, -0.5);
    if (_roundRight) {
        const qreal r = 12;
        path.moveTo(box.topLeft());
        path.lineTo(box.right() - r, box.top());
        path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(box.right(), box.bottom() - r);
        path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
    } else {
        path.addRect(box);
    }
    QColor fill = scheme.surfaceContainerHigh;
    if (isDown()) {
        fill = fill.darker(108);
    } else if (underMouse()) {
        fill = fill.darker(104);
    }
    painter.fillPath(path, fill);
    QColor edge = scheme.shadow;
    edge.setAlphaF(0.25);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(path);
}

} // namespace vl
