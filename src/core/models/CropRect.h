#pragma once

#include <cstdint>

namespace vl {

// A rectangle in picture pixels; width and height are at least 1.
struct CropRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 1;
    std::int64_t height = 1;

    // True when the rectangle starts at the picture's corner and misses at most one pixel of
    // either side, so the picture can be used as it is.
    bool isFullFrame(double imageWidth, double imageHeight) const;

    bool operator==(const CropRect&) const = default;
};

} // namespace vl
