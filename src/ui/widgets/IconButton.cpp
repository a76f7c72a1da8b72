/*
 * Paints a tool button through the style with its focus state cleared, then draws the shared focus
 * ring in its place.
 */
#include "ui/widgets/IconButton.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "ui/widgets/FocusRing.h"

namespace vl {

void IconButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Clearing the flag stops the style from drawing its own focus frame under the ring.
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (FocusRing::shown(this)) {
        // Half the shorter side gives a circular ring on a square button.
        const qreal radius = std::min(width(), height()) / 2.0;
        FocusRing::paint(painter, this, QRectF(rect()), radius, palette().color(QPalette::Window));
    }
}

} // namespace vl
