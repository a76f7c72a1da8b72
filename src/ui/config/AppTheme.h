#pragma once

#include <QColor>
#include <QPalette>

#include "ui/config/AppThemeColors.h"

namespace vl {

// The named colour roles of one Material 3 scheme; widgets read these instead of hard-coding.
// Every role the Material 3 rule defines, with its name (primary, onSurface, surfaceContainer,
// outline, ...); the values come from AppThemeColors.h.
struct ColorScheme {
    bool dark = false;
#define VL_THEME_ROLE(role, light, dark) QColor role;
    VL_THEME_COLORS(VL_THEME_ROLE)
#undef VL_THEME_ROLE
};

class AppTheme {
public:
    // The schemes made from the seed colour teal 500 (0, 150, 136), light and dark.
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
