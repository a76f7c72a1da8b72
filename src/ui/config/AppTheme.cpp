#include "ui/config/AppTheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace vl {

namespace {

bool currentIsDark = false;

ColorScheme makeScheme(bool dark) {
    // Placeholder tones around teal until the generated schemes land.
    ColorScheme s;
    s.dark = dark;
    s.primary = dark ? QColor(0x4f, 0xdb, 0xc8) : QColor(0x00, 0x6a, 0x60);
    s.onPrimary = dark ? QColor(0x00, 0x37, 0x31) : QColor(0xff, 0xff, 0xff);
    s.primaryContainer = dark ? QColor(0x00, 0x50, 0x48) : QColor(0x74, 0xf8, 0xe5);
    s.onPrimaryContainer = dark ? QColor(0x74, 0xf8, 0xe5) : QColor(0x00, 0x20, 0x1c);
    s.secondary = s.tertiary = s.primary;
    s.onSecondary = s.onTertiary = s.onPrimary;
    s.secondaryContainer = s.tertiaryContainer = s.primaryContainer;
    s.onSecondaryContainer = s.onTertiaryContainer = s.onPrimaryContainer;
    s.error = dark ? QColor(0xff, 0xb4, 0xab) : QColor(0xba, 0x1a, 0x1a);
    s.onError = dark ? QColor(0x69, 0x00, 0x05) : QColor(0xff, 0xff, 0xff);
    s.errorContainer = dark ? QColor(0x93, 0x00, 0x0a) : QColor(0xff, 0xda, 0xd6);
    s.onErrorContainer = dark ? QColor(0xff, 0xda, 0xd6) : QColor(0x41, 0x00, 0x02);
    s.background = s.surface = dark ? QColor(0x0e, 0x15, 0x13) : QColor(0xf4, 0xfb, 0xf8);
    s.onBackground = s.onSurface = dark ? QColor(0xdd, 0xe4, 0xe1) : QColor(0x16, 0x1d, 0x1b);
    s.surfaceVariant = dark ? QColor(0x3f, 0x49, 0x46) : QColor(0xda, 0xe5, 0xe1);
    s.onSurfaceVariant = dark ? QColor(0xbe, 0xc9, 0xc5) : QColor(0x3f, 0x49, 0x46);
    s.surfaceDim = s.surfaceBright = s.surfaceContainerLowest = s.surfaceContainerLow = s.surfaceContainer =
        s.surfaceContainerHigh = s.surfaceContainerHighest = s.surface;
    s.inverseSurface = s.onSurface;
    s.inverseOnSurface = s.surface;
    s.inversePrimary = s.primaryContainer;
    s.outline = dark ? QColor(0x89, 0x93, 0x8f) : QColor(0x6f, 0x79, 0x76);
    s.outlineVariant = s.surfaceVariant;
    s.shadow = s.scrim = QColor(0, 0, 0);
    s.surfaceTint = s.primary;
    return s;
}

} // namespace

const ColorScheme& AppTheme::light() {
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
