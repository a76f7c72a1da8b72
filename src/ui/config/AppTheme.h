#pragma once

#include <QColor>
#include <QPalette>

namespace vl {

// The named colour roles of one Material 3 scheme; widgets read these instead of hard-coding.
struct ColorScheme {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
        surfaceContainerHigh, surfaceContainerHighest;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
    QColor outline, outlineVariant, shadow, scrim, surfaceTint;
};

class AppTheme {
public:
    static const ColorScheme& light();
    static const ColorScheme& dark();
    // The scheme the application shows now (the system's light or dark setting).
    static const ColorScheme& current();
    static void setDark(bool dark);
    // Makes a scheme the application's: the current one, and the Fusion palette of every widget.
    static void apply(bool dark);
    // A Fusion palette carrying a scheme's roles, for the stock widgets.
    static QPalette palette(const ColorScheme& scheme);
};

} // namespace vl
