#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace vl {

// The one mark of where the keyboard is: a two-pixel ring in the theme's accent along a
// control's edge. It shows once the user has moved the focus with the keyboard, as the stock
// widgets' own marks do, so a click never leaves a ring behind.
class FocusRing {
public:
    // Whether the widget shows its ring now.
    static bool shown(const QWidget* widget);
    // Paints the ring inside `shape` with corners of `radius`. `under` is what the ring is drawn
    // over: where that is the accent itself (a filled button, a switch that is on), the ring
    // takes the colour that stands on the accent.
    static void paint(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius,
                      const QColor& under);
};

} // namespace vl
