/*
 * Draws a pill button in one of four kinds, each set up in the constructor as palette roles for
 * the active and disabled groups, which paintEvent reads back by the current group. Its size is
 * the padding, an optional icon or glyph slot and the text width, and the same sum centres the
 * content when painting. setEnabledKeepingFocus parks the focus on the parent while the button is
 * disabled and takes it back on enabling only if the parent still has it.
 */
#include "ui/widgets/PillButton.h"

#include <QPainter>

#include "ui/config/Icons.h"
#include "ui/config/Theme.h"
#include "ui/widgets/FocusRing.h"

namespace vl {

PillButton::PillButton(const QString& text, Kind kind, QWidget* parent)
    : QPushButton(text, parent)
    , _kind(kind)
    , _padX(kind == Kind::Text ? 12 : 20) {
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(18, 18));
    using S = ColorScheme;
    // Disabled buttons take the Material look: a faint fill and faint text in every theme.
    const Theme::Color offText(&S::onSurface, 0.38);
    const Theme::Color offFill(&S::onSurface, 0.12);
    switch (kind) {
    case Kind::Filled:
        // Only the filled kinds set a Button fill; outlined and text buttons paint none.
        Theme::fill(this, &S::primary, false, QPalette::Button);
        Theme::use(this, {{QPalette::ButtonText, &S::onPrimary},
                          {QPalette::Button, offFill, QPalette::Disabled},
                          {QPalette::ButtonText, offText, QPalette::Disabled}});
        break;
    case Kind::Tonal:
        Theme::fill(this, &S::secondaryContainer, false, QPalette::Button);
        Theme::use(this, {{QPalette::ButtonText, &S::onSecondaryContainer},
                          {QPalette::Button, offFill, QPalette::Disabled},
                          {QPalette::ButtonText, offText, QPalette::Disabled}});
        break;
    case Kind::Outlined:
        // The outline lives in the Mid role, and paintEvent draws it only for this kind.
        Theme::use(this, {{QPalette::ButtonText, &S::primary},
                          {QPalette::Mid, &S::outline},
                          {QPalette::ButtonText, offText, QPalette::Disabled},
                          {QPalette::Mid, offFill, QPalette::Disabled}});
        break;
    case Kind::Text:
        Theme::use(
            this, {{QPalette::ButtonText, &S::primary}, {QPalette::ButtonText, offText, QPalette::Disabled}});
        break;
    }
}

void PillButton::setGlyph(char16_t glyph) {
    _glyph = glyph;
    // The size hint depends on the glyph, so the layout must ask again.
    updateGeometry();
    update();
}

void PillButton::setPadding(int horizontal, int vertical) {
    _padX = horizontal;
    _padY = vertical;
    updateGeometry();
}

void PillButton::setEnabledKeepingFocus(bool enabled) {
    // No early return on isEnabled(): under a disabled parent that says false whatever this
    // button was told, and a button told to stay disabled would come back with its parent.
    if (!enabled) {
        // Focus is moved only when this button holds the window's focus; a button without a parent
        // just loses it.
        if (window()->focusWidget() == this && parentWidget()) {
            _focusHeldBy = parentWidget();
            _focusHeldBy->setFocus(Qt::OtherFocusReason);
        }
        setEnabled(false);
        return;
    }
    setEnabled(true);
    // If the user moved the focus away meanwhile, it stays where they put it.
    if (_focusHeldBy && window()->focusWidget() == _focusHeldBy) {
        setFocus(Qt::OtherFocusReason);
    }
    // Cleared either way, so a later enabling never pulls focus from an older parking.
    _focusHeldBy = nullptr;
}

int PillButton::_iconWidth() const {
    // The icon slot is the icon width plus an 8-pixel gap, 18 + 8 = 26 by default, and 0 with
    // neither icon nor glyph.
    return (!icon().isNull() || _glyph) ? iconSize().width() + 8 : 0;
}

QSize PillButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Height is the taller of the text line and the icon plus padding: text 16 and icon 18 give 18
    // + 2 * 8 = 34.
    const int content = std::max(metrics.height(), (!icon().isNull() || _glyph) ? iconSize().height() : 0);
    return {2 * _padX + _iconWidth() + metrics.horizontalAdvance(text()), content + 2 * _padY};
}

QSize PillButton::minimumSizeHint() const {
    // Equal to the size hint, so a layout never squeezes the pill below its content.
    return sizeHint();
}

bool PillButton::hitButton(const QPoint& pos) const {
    // The whole rectangle takes clicks, the corners outside the rounded shape too.
    return rect().contains(pos);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QPalette& p = palette();
    const QColor ink = p.color(group, QPalette::ButtonText);
    // The half-pixel inset puts the one-pixel outline on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height as radius makes the ends fully round.
    const qreal radius = box.height() / 2;
    painter.setPen(_kind == Kind::Outlined ? QPen(p.color(group, QPalette::Mid), 1) : QPen(Qt::NoPen));
    painter.setBrush(_kind == Kind::Filled || _kind == Kind::Tonal ? p.color(group, QPalette::Button)
                                                                   : QColor(Qt::transparent));
    painter.drawRoundedRect(box, radius, radius);
    if (isEnabled() && (isDown() || underMouse() || hasFocus())) {
        // The state layer: the text's colour, faint, over the whole button.
        QColor layer = ink;
        // Pressed gives 0.12, focused but not hovered 0.10, and hovered 0.08.
        layer.setAlphaF(isDown() ? 0.12 : (hasFocus() && !underMouse() ? 0.10 : 0.08));
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (FocusRing::shown(this)) {
        const bool filled = _kind == Kind::Filled || _kind == Kind::Tonal;
        FocusRing::paint(painter, this, QRectF(rect()), height() / 2.0,
                         p.color(group, filled ? QPalette::Button : QPalette::Window));
    }

    const QFontMetrics metrics(font());
    const int contentWidth = _iconWidth() + metrics.horizontalAdvance(text());
    // Icon slot and text are centred as one: width 120 with 26 + 60 of content starts at x = 17.
    int x = (width() - contentWidth) / 2;
    // An icon takes the place of a glyph when both are set.
    if (!icon().isNull()) {
        const QSize size = iconSize();
        icon().paint(&painter, QRect(QPoint(x, (height() - size.height()) / 2), size), Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += _iconWidth();
    } else if (_glyph) {
        painter.setFont(Icons::font(iconSize().height()));
        painter.setPen(ink);
        painter.drawText(QRect(x, 0, iconSize().width(), height()), Qt::AlignCenter, Icons::text(_glyph));
        x += _iconWidth();
    }
    painter.setFont(font());
    painter.setPen(ink);
    // The text follows the icon slot from x, so it is drawn left-aligned from there rather than
    // centred again.
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, this->text());
}

} // namespace vl
