/*
 * Draws one map marker and reports pointer events to the callbacks it was given. The constructor
 * fixes the box size, themes the border colour and prepares the hover scale animation. `rebuild`
 * and the constructor both end in `_apply`, which starts or stops the endless pulse and retargets
 * the scale animation. `paintEvent` draws a shadow and the bordered dot, scaled about the centre
 * by `scale()`: this follows the pulse while selected and the animated hover scale otherwise.
 */
#include "ui/widgets/MarkerDot.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include "ui/config/Theme.h"

namespace vl {

namespace {

const QColor orange500(255, 152, 0);
const QColor lightBlueA200(64, 196, 255);
const QColor blue500(33, 150, 243);

} // namespace

MarkerDot::MarkerDot(bool selected, bool hovered, TapCallback onTap, HoverCallback onHover, QWidget* parent)
    : QWidget(parent)
    , _selected(selected)
    , _hovered(hovered)
    , _onTap(std::move(onTap))
    , _onHover(std::move(onHover)) {
    setFixedSize(boxSize, boxSize);
    setAttribute(Qt::WA_TranslucentBackground);
    Theme::use(this, {{QPalette::WindowText, &ColorScheme::onSurface}});
    _scaleAnimation = new QVariantAnimation(this);
    _scaleAnimation->setDuration(120);
    _scaleAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _scale = value.toDouble();
        update();
    });
    // Starts at its target with no animation, and with `_scaleTarget` equal to it `_apply` starts
    // none either.
    _scale = _scaleTarget = hoverLook() ? 1.3 : 1.0;
    _apply();
}

void MarkerDot::rebuild(bool selected, bool hovered, TapCallback onTap, HoverCallback onHover) {
    // The callbacks are swapped on every build, even when the look stays the same, so taps and
    // hovers always reach the latest ones.
    _onTap = std::move(onTap);
    _onHover = std::move(onHover);
    if (selected == _selected && hovered == _hovered) {
        return;
    }
    _selected = selected;
    _hovered = hovered;
    _apply();
    update();
}

void MarkerDot::_apply() {
    if (_selected) {
        if (!_pulse) {
            _pulse = new QVariantAnimation(this);
            // 0 to 1 in 2 s and back in 2 s, endlessly.
            _pulse->setDuration(4000);
            _pulse->setStartValue(0.0);
            _pulse->setKeyValueAt(0.5, 1.0);
            _pulse->setEndValue(0.0);
            _pulse->setLoopCount(-1);
            connect(_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                // Values reported while the pulse is not running are ignored, so the 0 set on
                // deselection stays.
                if (_pulse->state() == QAbstractAnimation::Running) {
                    _pulseValue = value.toDouble();
                    update();
                }
            });
        }
        if (_pulse->state() != QAbstractAnimation::Running) {
            _pulse->start();
        }
    } else if (_pulse) {
        _pulse->stop();
        _pulseValue = 0.0;
    }
    const double target = hoverLook() ? 1.3 : 1.0;
    // The animation restarts from the current `_scale`, so a reversal midway, say at 1.15, eases
    // back from there instead of jumping.
    if (target != _scaleTarget) {
        _scaleTarget = target;
        _scaleAnimation->stop();
        _scaleAnimation->setStartValue(_scale);
        _scaleAnimation->setEndValue(target);
        _scaleAnimation->start();
    }
}

void MarkerDot::pointerEntered() {
    if (_onHover) {
        _onHover(true);
    }
}

void MarkerDot::pointerExited() {
    if (_onHover) {
        _onHover(false);
    }
}

void MarkerDot::tapped() {
    if (_onTap) {
        _onTap();
    }
}

QColor MarkerDot::fillColor() const {
    if (_selected) {
        return orange500;
    }
    return hoverLook() ? lightBlueA200 : blue500;
}

double MarkerDot::scale() const {
    // A selected dot swings between 1 and 1.35 with the pulse, e.g. 1.175 at its midpoint; the
    // hover scale is ignored.
    return _selected ? 1.0 + 0.35 * _pulseValue : _scale;
}

bool MarkerDot::pulsing() const {
    return _pulse && _pulse->state() == QAbstractAnimation::Running;
}

void MarkerDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale(), scale());
    const double radius = diameter() / 2;
    const double blur = hoverLook() ? 6.0 : 2.0;

    // The shadow: black at 30 % fading out over the blur radius, one pixel lower.
    QRadialGradient shadow(QPointF(0, 1), radius + blur);
    // The fraction of the gradient kept fully dark: 7/11 for an unhovered dot (radius 9, blur 2),
    // 6/18 when hovered (radius 12, blur 6); below 0 it is clamped.
    const double solid = std::max(0.0, (radius - blur) / (radius + blur));
    shadow.setColorAt(0, QColor(0, 0, 0, 77));
    shadow.setColorAt(solid, QColor(0, 0, 0, 77));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(QPointF(0, 1), radius + blur, radius + blur);

    // The border lies inside the circle, as the dot's outer edge.
    painter.setBrush(fillColor());
    painter.setPen(QPen(palette().color(QPalette::WindowText), 2));
    // The 2 px pen is centred on radius − 1, so the stroke spans radius − 2 to radius.
    painter.drawEllipse(QPointF(0, 0), radius - 1, radius - 1);
}

} // namespace vl
