#pragma once

#include <functional>
#include <initializer_list>

#include <QColor>
#include <QPalette>

#include "ui/config/AppTheme.h"

class QObject;
class QWidget;

namespace vl {

// The one way a widget takes its colours: its palette, which this helper fills from the
// scheme's roles and fills again on every switch between light and dark, so no widget keeps
// colours of its own. Widgets that paint themselves paint from their palette, by this meaning:
//   Window                          the fill a widget paints under its content
//   WindowText, ButtonText, Text,   its text and glyphs
//   PlaceholderText
//   Mid                             a control's outline, which has to stand out
//   Dark                            a decorative line (a divider, a card's edge)
//   Highlight, HighlightedText      an accent fill (a ticked box, a switch that is on) and what
//                                   stands on it
// A colour is a role of the scheme, or one of the few fixed colours that stay the same in both
// themes (the update banner, the queue badge, the error icon, the maps' own colours).
class Theme {
public:
    using Role = QColor ColorScheme::*;

    class Color {
    public:
        Color(Role role, qreal alpha = 1.0);
        // A colour no theme changes.
        Color(const QColor& fixed);
        Color(Qt::GlobalColor fixed);

        QColor in(const ColorScheme& scheme) const;
        bool fixed() const { return _role == nullptr; }

    private:
        Role _role = nullptr;
        QColor _fixed;
        qreal _alpha = 1.0;
    };

    // One palette entry, for every colour group or for one (a disabled look).
    struct Use {
        QPalette::ColorRole target;
        Color color;
        QPalette::ColorGroup group = QPalette::All;
    };

    // The scheme in use (the system's light or dark setting).
    static const ColorScheme& scheme();
    static QColor color(const Color& color);

    // Gives the widget's palette these colours, now and after every switch. A later use of the
    // same entry replaces the earlier one; children inherit what they do not set themselves.
    static void use(QWidget* widget, std::initializer_list<Use> uses);
    // The widget paints or fills its whole area in `role` of its palette; what its children stand
    // on (see `backdrop`). With `autoFill` Qt fills it, otherwise its paint event does.
    static void fill(QWidget* widget, Color color, bool autoFill = true,
                     QPalette::ColorRole role = QPalette::Window);
    // Calls `restyle` after every switch while `owner` lives: for what a palette cannot carry
    // (icons drawn into pictures).
    static void onSwitch(QObject* owner, std::function<void()> restyle);

    // Makes a scheme the application's and restyles every widget that takes colours here.
    static void apply(bool dark);

    // The colour a widget's content stands on: its own fill, or else the nearest ancestor's,
    // see-through fills laid over what is beneath them.
    static QColor backdrop(const QWidget* widget);
    // Whether the colour the widget's palette holds for `role` is one of the fixed colours.
    static bool isFixed(const QWidget* widget, QPalette::ColorRole role);
    // Whether the backdrop's topmost fill is one of the fixed colours.
    static bool isFixedBackdrop(const QWidget* widget);

    // Contrast of two colours as WCAG 2.1 defines it, from 1 to 21; a see-through `front` is
    // laid over `back` first.
    static double contrast(const QColor& front, const QColor& back);
    // `front` laid over the opaque `back`.
    static QColor over(const QColor& front, const QColor& back);
};

} // namespace vl
