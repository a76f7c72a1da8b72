/*
 * Draws an arc clockwise from twelve o'clock: a set share of the circle when the progress is
 * known, or a 100-degree arc turned by a looping animation when it is not. The animation runs only
 * while the progress is unknown and the ring is visible; setProgress, showEvent and hideEvent each
 * call _syncAnimation to start or stop it.
 */
#include "ui/widgets/ProgressRing.h"

#include <algorithm>

#include <QPainter>
#include <QVariantAnimation>

#include "ui/config/Theme.h"

namespace vl {

ProgressRing::ProgressRing(int diameter, qreal strokeWidth, QWidget* parent)
    : QWidget(parent)
    , _diameter(diameter)
    , _strokeWidth(strokeWidth) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setColor(std::nullopt);
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(1200);
    // A loop count of -1 repeats without end; each value change repaints the ring.
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressRing::setProgress(std::optional<double> progress) {
    if (progress) {
        // Clamped before the comparison, so 1.5 after 1.0 counts as no change and causes no
        // repaint.
        progress = std::clamp(*progress, 0.0, 1.0);
    }
    if (progress == _progress) {
        return;
    }
    _progress = progress;
    _syncAnimation();
    update();
}

void ProgressRing::setColor(std::optional<QColor> color) {
    if (color) {
        Theme::use(this, {{QPalette::Highlight, *color}});
    } else {
        Theme::use(this, {{QPalette::Highlight, &ColorScheme::primary}});
    }
    update();
}

QSize ProgressRing::sizeHint() const {
    return {_diameter, _diameter};
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _syncAnimation();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _syncAnimation();
}

void ProgressRing::_syncAnimation() {
    // Called from show and hide events as well, so visibility changes start and stop the loop.
    const bool spinning = !_progress && isVisible();
    if (spinning && _spin->state() != QAbstractAnimation::Running) {
        _spin->start();
    } else if (!spinning && _spin->state() == QAbstractAnimation::Running) {
        _spin->stop();
    }
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), _strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // Half the stroke is inset so the pen stays inside: diameter 36 and stroke 4 give a box from 2
    // to 34.
    const qreal inset = _strokeWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock.
    if (_progress) {
        // A negative span runs clockwise; a progress of 0.25 gives -1440, a quarter from the top.
        painter.drawArc(box, 90 * 16, -static_cast<int>(*_progress * 360 * 16));
    } else {
        // The start moves clockwise as the value grows: at 90 degrees it is 0, three o'clock.
        const int start = 90 * 16 - static_cast<int>(_spin->currentValue().toDouble() * 16);
        painter.drawArc(box, start, -100 * 16);
    }
}

} // namespace vl
