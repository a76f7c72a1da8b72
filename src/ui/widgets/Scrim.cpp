/*
 * Covers its area in the surface colour at 40% and accepts every mouse and wheel event, so nothing
 * beneath it reacts; a release inside its rectangle calls onTap, if one is set.
 */
#include "ui/widgets/Scrim.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "ui/config/Theme.h"

namespace vl {

Scrim::Scrim(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , _onTap(std::move(onTap)) {
    // With tracking, moves with no button held reach mouseMoveEvent too and are swallowed there.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoMousePropagation);
    Theme::fill(this, {&ColorScheme::surface, 0.4}, false);
}

void Scrim::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void Scrim::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void Scrim::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void Scrim::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void Scrim::wheelEvent(QWheelEvent* event) {
    event->accept();
}

void Scrim::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A release after dragging off the scrim is still accepted but taps nothing.
    if (rect().contains(event->position().toPoint()) && _onTap) {
        _onTap();
    }
}

} // namespace vl
