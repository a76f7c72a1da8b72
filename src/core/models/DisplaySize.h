#pragma once

#include <cstddef>

#include <QString>

namespace vl {

// A picture's width and height in pixels, as the picture is displayed.
struct DisplaySize {
    double width = 0.0;
    double height = 0.0;

    // Exact floating-point comparison: a NaN side never compares equal.
    bool operator==(const DisplaySize& other) const { return width == other.width && height == other.height; }

    // Both sides truncated toward zero, as "1920x1080".
    QString toString() const;
};

size_t qHash(const DisplaySize& size, size_t seed = 0) noexcept;

} // namespace vl
