#include "core/models/CropRect.h"

#include <cmath>

namespace vl {

bool CropRect::isFullFrame(double imageWidth, double imageHeight) const {
    // The comparison is in doubles, so a NaN or huge picture side simply gives false.
    return x <= 0 && y <= 0 && static_cast<double>(width) >= std::round(imageWidth) - 1 &&
           static_cast<double>(height) >= std::round(imageHeight) - 1;
}

} // namespace vl
