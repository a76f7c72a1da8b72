/*
 * Draws a switch track and knob. Checked fills the track in the primary colour with a larger knob
 * at the right; unchecked outlines it two pixels wide with a smaller knob at the left. The
 * checkable QAbstractButton flips the state on click, and paintEvent only reads isChecked.
 */
#include "ui/widgets/Switch.h"

#include <QPainter>

#include "ui/config/Theme.h"
#include "ui/widgets/FocusRing.h"

namespace vl {

Switch::Switch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets both Tab and a click give it the focus.
    setFocusPolicy(Qt::StrongFocus);
    using S = ColorScheme;
    Theme::use(this, {{QPalette::Window, &S::surfaceContainerHighest},
                      {QPalette::Mid, &S::outline},
                      {QPalette::Highlight, &S::primary},
                      {QPalette::HighlightedText, &S::onPrimary}});
}

void Switch::paintEvent(QPaintEvent*) {
    const QPalette& c = palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset one pixel so the two-pixel outline stays inside: at 52x32 the track is 50x30 with r =
    // 15.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = track.height() / 2;
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.color(QPalette::Highlight));
    } else {
        p.setPen(QPen(c.color(QPalette::Mid), 2));
        p.setBrush(c.color(QPalette::Window));
    }
    p.drawRoundedRect(track, r, r);
    // On that track the knob is 30 - 8 = 22 when checked and 30 - 16 = 14 when not.
    const qreal knob = isChecked() ? track.height() - 8 : track.height() - 16;
    // The knob's centre sits one radius in from the track's end, so both sizes share that centre.
    const qreal cx = isChecked() ? track.right() - r : track.left() + r;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.color(QPalette::HighlightedText) : c.color(QPalette::Mid));
    p.drawEllipse(QPointF(cx, track.center().y()), knob / 2, knob / 2);
    if (FocusRing::shown(this)) {
        // One pixel more than the track's radius, since the ring follows the full rectangle rather
        // than the inset track.
        FocusRing::paint(p, this, QRectF(rect()), r + 1,
                         isChecked() ? c.color(QPalette::Highlight) : c.color(QPalette::Window));
    }
}

} // namespace vl
