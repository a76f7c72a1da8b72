/*
 * Paints a three-quarter arc in the palette's highlight colour, advancing one of twelve steps
 * every 80 ms while the widget is shown. The same painting routine renders single frames as icons
 * for buttons.
 */
#include "ui/widgets/BusySpinner.h"

#include <QPainter>
#include <QPixmap>

#include "ui/config/Theme.h"

namespace vl {

BusySpinner::BusySpinner(int size, qreal stroke, QWidget* parent)
    : QWidget(parent)
    , _stroke(stroke) {
    setFixedSize(size, size);
    // Clicks pass through to whatever lies beneath the ring.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::use(this, {{QPalette::Highlight, &ColorScheme::primary}});
    _timer.setInterval(frameMs);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Wraps after steps frames, so the step stays in 0..11.
        _step = (_step + 1) % steps;
        update();
    });
}

void BusySpinner::setColor(QColor color) {
    Theme::use(this, {{QPalette::Highlight, color}});
    update();
}

QIcon BusySpinner::frame(const QColor& color, int size, qreal stroke, int step) {
    QPixmap pixmap(size * 2, size * 2);
    // A device pixel ratio of 2 keeps the logical size while the pixmap holds twice the pixels on
    // each side.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    _paint(painter, QRectF(0, 0, size, size), color, stroke, step);
    return QIcon(pixmap);
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    _paint(painter, rect(), palette().color(QPalette::Highlight), _stroke, _step);
}

void BusySpinner::showEvent(QShowEvent*) {
    _timer.start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    // No frames are drawn for a ring nobody sees.
    _timer.stop();
}

void BusySpinner::_paint(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke, int step) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the stroke keeps the pen inside the box, plus one pixel of margin.
    const qreal inset = stroke / 2 + 1;
    const QRectF ring = box.adjusted(inset, inset, -inset, -inset);
    // Angles in sixteenths of a degree; a three-quarter arc that starts further round each frame.
    const int start = -step * (360 / steps) * 16;
    painter.drawArc(ring, start, 270 * 16);
}

} // namespace vl
