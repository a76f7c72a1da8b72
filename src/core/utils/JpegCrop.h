#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/models/CropRect.h"

namespace vl {

// A marker segment of our own to write into an encoded JPEG: its code and payload.
struct JpegSegment {
    quint8 code;
    QByteArray payload;
};

// What a crop carries over besides the pixels, in the order it is written: the EXIF block
// ("Exif\0\0" + the TIFF structure) when it fits one segment, then the ICC profile in as many
// chunks as it needs; a profile too long for the 255 chunks there can be, or an empty one, is
// left out.
QList<JpegSegment> metadataSegments(const QByteArray& exif, const QByteArray& icc);

struct JpegCropOutcome {
    enum class Kind {
        Written,     // jpeg holds the crop
        NotTaken,    // not a JPEG this path decodes (CMYK); another decoder must do it
        Undecodable, // the source is damaged or too large
        EncodeFailed // message says why
    };
    Kind kind = Kind::NotTaken;
    QByteArray jpeg;
    QString message;
};

// Cuts the rectangle (in the upright picture, fitted to it) out of a JPEG on libjpeg-turbo,
// decoding only the rows and columns it needs, and encodes it as a baseline JPEG of quality 90,
// 4:4:4, with JFIF, the source's EXIF block without its orientation entries and its ICC profile.
// Never fails: the outcome says what happened.
JpegCropOutcome cropJpeg(const QByteArray& source, const CropRect& rect);

} // namespace vl
