#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/models/CropRect.h"

namespace vl {

// The crop rule and the cutting of a picture file. No state.
class CropService {
public:
    // The largest rectangle of the monitor's aspect ratio inside the picture, centred as near
    // (centerX, centerY) as the picture allows. Fails with std::domain_error when a NaN would
    // have to be rounded, and with std::invalid_argument when a picture side rounds to 0.
    static CropRect rect(double aspect, double centerX, double centerY, double imageWidth,
                         double imageHeight);

    // Cuts the rectangle (fitted to the picture) out of the upright source picture and writes it
    // to destination as a baseline JPEG, quality 90, 4:4:4, JFIF, with the source's EXIF block
    // (its orientation entry dropped) and ICC profile. Fails with FormatError
    // "CropService.cropFile: undecodable image", or IoError for file-system failures.
    static QCoro::Task<void> cropFile(QString source, QString destination, CropRect rect);
};

} // namespace vl
