#pragma once

#include <functional>
#include <optional>

#include <QByteArray>

namespace vl {

// Gives the bytes [offset, offset + count) of a TIFF structure, or fewer where it ends. Lets the
// same parser read a block in memory or a few bytes of a file segment without loading it all.
using TiffBytes = std::function<QByteArray(qint64 offset, qint64 count)>;

// The EXIF orientation (1 to 8) from IFD0 of a TIFF structure of the given size (an EXIF block
// without its "Exif\0\0" prefix), or none when absent, out of range or malformed. Reads the
// 8-byte header, the entry count and the entries of IFD0, nothing else.
std::optional<int> exifOrientation(const TiffBytes& tiff, qint64 size);
std::optional<int> exifOrientation(const QByteArray& tiff);

// The TIFF structure with the orientation entry taken out of IFD0. Every other byte keeps its
// offset, so the offsets the other entries hold stay valid.
QByteArray exifWithoutOrientation(QByteArray tiff);

// True for the orientations that turn the picture by a quarter, so width and height swap.
inline bool swapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

} // namespace vl
