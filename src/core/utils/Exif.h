#pragma once

#include <functional>
#include <optional>

#include <QByteArray>

namespace vl {

// Gives the bytes [offset, offset + count) of a structure, or fewer where it ends. Lets the
// same parser read a block in memory or a few bytes of a file without loading it all.
using TiffBytes = std::function<QByteArray(qint64 offset, qint64 count)>;

// The EXIF orientation (1 to 8) from IFD0 of a TIFF structure of the given size (an EXIF block
// without its "Exif\0\0" prefix), or none when absent, out of range or malformed. The first
// orientation entry counts, as for exiftool. Reads the 8-byte header, the entry count and the
// entries of IFD0, nothing else.
std::optional<int> exifOrientation(const TiffBytes& tiff, qint64 size);
std::optional<int> exifOrientation(const QByteArray& tiff);

// The TIFF structure with every orientation entry taken out of IFD0. Every other byte keeps its
// offset, so the offsets the other entries hold stay valid.
QByteArray exifWithoutOrientation(QByteArray tiff);

// What the walk over a JPEG's segments up to its first scan finds: the single reading of a
// JPEG's header that the size reader and the crop share, so the size that laid out a crop and
// the picture it cuts always agree.
struct JpegLayout {
    // Stored sides from the first frame header; 0 when the walk found none or it gave a 0 side.
    int width = 0;
    int height = 0;
    // As exiftool reads it: the first orientation entry of IFD0 in any EXIF segment, in file
    // order; 1 when there is none or its value is not one of the eight.
    int orientation = 1;
    // Where the TIFF structure of the first EXIF segment that has one starts, and its size;
    // -1 when there is none.
    qint64 exifOffset = -1;
    qint64 exifSize = 0;

    bool hasFrame() const { return width > 0 && height > 0; }
    // The EXIF block this layout found in the file it was read from; empty when there is none.
    QByteArray exif(const QByteArray& jpeg) const {
        return exifOffset < 0 ? QByteArray() : jpeg.mid(exifOffset, exifSize);
    }
};

// Calls visit with the code, payload offset and payload length (cut at the end of the bytes) of
// each JPEG segment that has a length, in file order, until the first scan, the end, a broken
// marker or visit returning false. False when the bytes do not start like a JPEG.
using SegmentVisitor = std::function<bool(quint8 code, qint64 offset, qint64 length)>;
bool walkJpegSegments(const TiffBytes& bytes, qint64 size, const SegmentVisitor& visit);

// Walks the segments of a JPEG of the given size, reading only markers, lengths, the frame
// header, the prefix of each APP1 segment and the IFD0 entries of EXIF segments. Stops at the
// first scan, at the end, or once both the frame header and an orientation entry were seen.
// None when the bytes do not start like a JPEG.
std::optional<JpegLayout> readJpegLayout(const TiffBytes& bytes, qint64 size);
std::optional<JpegLayout> readJpegLayout(const QByteArray& jpeg);

// True for the orientations that turn the picture by a quarter, so width and height swap.
inline bool swapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

} // namespace vl
