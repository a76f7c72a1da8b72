#include "ui/widgets/TitleArea.h"

#include <QLayout>
#include <QPainter>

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
    if (!isDown() && !underMouse()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(isDown() ? 0.12 : 0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace vl
