/*
 * Builds the light and dark colour schemes once each from the role table, keeps a process-wide
 * flag choosing the current one, and installs that scheme as the Fusion palette. apply sets the
 * flag before it builds the palette, so current() already returns the new scheme. setDark alone
 * changes what current() returns without touching any widget.
 */
#include "ui/config/AppTheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace vl {

namespace {

bool currentIsDark = false;

ColorScheme makeScheme(bool dark) {
    ColorScheme s;
    s.dark = dark;
// Each table entry expands to one assignment that picks the dark or the light ARGB value, so a
// role added to the table needs no change here.
#define VL_THEME_ROLE(role, lightArgb, darkArgb) s.role = QColor::fromRgba(dark ? (darkArgb) : (lightArgb));
    VL_THEME_COLORS(VL_THEME_ROLE)
#undef VL_THEME_ROLE
    return s;
}

} // namespace

const ColorScheme& AppTheme::light() {
    // Built on the first call and kept for the rest of the process.
    static const ColorScheme scheme = makeScheme(false);
    return scheme;
}

const ColorScheme& AppTheme::dark() {
    static const ColorScheme scheme = makeScheme(true);
    return scheme;
}

const ColorScheme& AppTheme::current() {
    return currentIsDark ? dark() : light();
}

void AppTheme::setDark(bool dark) {
    currentIsDark = dark;
}

void AppTheme::apply(bool dark) {
    setDark(dark);
    // The stock widgets take our roles only in Fusion; the native styles ignore most of a palette.
    if (QApplication::style() == nullptr || QApplication::style()->name() != QStringLiteral("fusion")) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    QApplication::setPalette(palette(current()));
}

QPalette AppTheme::palette(const ColorScheme& s) {
    QPalette p;
    p.setColor(QPalette::Window, s.surface);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, s.surfaceContainerLowest);
    p.setColor(QPalette::AlternateBase, s.surfaceContainer);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::Button, s.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, s.onSurface);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, s.onPrimary);
    p.setColor(QPalette::ToolTipBase, s.inverseSurface);
    p.setColor(QPalette::ToolTipText, s.inverseOnSurface);
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Link, s.primary);
    return p;
}

} // namespace vl
