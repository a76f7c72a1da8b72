/*
 * Hands resizes and paints to the owner's optional callbacks, so the owner places the children and
 * draws by hand.
 */
#include "ui/widgets/Placed.h"

#include <QPainter>

namespace vl {

Placed::Placed(QWidget* parent)
    : QWidget(parent) {}

void Placed::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (onResize) {
        onResize();
    }
}

void Placed::paintEvent(QPaintEvent*) {
    // Without onPaint nothing at all is painted.
    if (onPaint) {
        QPainter painter(this);
        onPaint(painter);
    }
}

} // namespace vl
