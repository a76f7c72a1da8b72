#include "ui/widgets/TitleArea.h"

#include <QLayout>
#include <QPainter>

#include "ui/widgets/FocusRing.h"

namespace vl {

TitleArea::TitleArea(QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize TitleArea::sizeHint() const {
    return layout() ? layout()->sizeHint() : QSize();
}

QSize TitleArea::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize();
}

void TitleArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        QColor tint = palette().color(QPalette::WindowText);
        tint.setAlphaF(isDown() ? 0.12 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (FocusRing::shown(this)) {
        FocusRing::paint(painter, this, QRectF(rect()), 8, palette().color(QPalette::Window));
    }
}

} // namespace vl
