/*
 * Paints a rounded rectangle with a palette fill and an optional edge: a Decorative edge in the
 * Dark role, a Control edge in the Mid role. A Control edge whose watched widget has the focus is
 * drawn two pixels wide in the Highlight colour. The box filters that widget's focus events only
 * to repaint.
 */
#include "ui/widgets/RoundedBox.h"

#include <QEvent>
#include <QPainter>

namespace vl {

RoundedBox::RoundedBox(qreal radius, QWidget* parent)
    : QFrame(parent)
    , _radius(radius) {
    setFrameShape(QFrame::NoFrame);
    // Transparent until setFill is called.
    Theme::fill(this, Qt::transparent, false);
}

void RoundedBox::setFill(Theme::Color color) {
    Theme::fill(this, color, false);
    update();
}

void RoundedBox::setEdge(Edge edge, Theme::Color color) {
    _edge = edge;
    // Edge::None only records the edge; its colour goes unused.
    if (edge == Edge::Control) {
        Theme::use(this, {{QPalette::Mid, color}});
    } else if (edge == Edge::Decorative) {
        Theme::use(this, {{QPalette::Dark, color}});
    }
    update();
}

void RoundedBox::setFocusWatched(QWidget* widget) {
    // The old widget is unhooked first; passing null just stops watching.
    if (_watched) {
        _watched->removeEventFilter(this);
    }
    _watched = widget;
    if (widget) {
        widget->installEventFilter(this);
    }
}

bool RoundedBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watched && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    // The event goes on as usual; the filter only looks at it.
    return QFrame::eventFilter(watched, event);
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const bool focused = _edge == Edge::Control && _watched && _watched->hasFocus();
    // Width is 0 with no edge, 2 for a focused control and 1 otherwise; the box is inset by half
    // of it, so 2 insets 1 on each side.
    const qreal width = _edge == Edge::None ? 0 : (focused ? 2 : 1);
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setBrush(p.color(QPalette::Window));
    if (_edge == Edge::None) {
        painter.setPen(Qt::NoPen);
    } else {
        const QColor edge = focused ? p.color(QPalette::Highlight)
                                    : p.color(_edge == Edge::Control ? QPalette::Mid : QPalette::Dark);
        painter.setPen(QPen(edge, width));
    }
    painter.drawRoundedRect(box, _radius, _radius);
}

} // namespace vl
