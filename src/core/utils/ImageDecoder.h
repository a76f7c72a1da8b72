#pragma once

// Only the picture code includes this: it pulls in libvips.

#include <optional>

#include <QByteArray>
#include <QImage>

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include "core/models/DisplaySize.h"

namespace vl {

// A decoded picture, turned upright, with the metadata worth carrying into a new file.
struct DecodedImage {
    vips::VImage image; // pixels may still stream from `bytes`, which is kept alive here
    QByteArray exif;    // TIFF structure (no "Exif" prefix) without the orientation entry; may be empty
    QByteArray icc;     // may be empty
    QByteArray bytes;
    QByteArray pixels; // backing store of a picture decoded by Qt
};

// Starts libvips once: its operation cache off and the loaders that are not safe with hostile
// input blocked.
void ensureVips();

// Decodes by content (JPEG, PNG, GIF, WebP, TIFF through libvips, BMP through Qt). None for
// bytes that are not a picture or declare more pixels than we are willing to hold. Pixels of a
// libvips picture decode lazily: errors in them surface when they are read (as vips::VError).
std::optional<DecodedImage> decodeImage(const QByteArray& bytes);

// libvips does not always pass a failure in a worker thread up to the operation that started
// it, but it always records it: true when anything was recorded since the last clear.
bool vipsFailed();

// The size the picture's header declares, read by the codec (no pixels, no limit on the size), or
// none when the codec takes the bytes for no picture.
std::optional<DisplaySize> declaredSize(const QByteArray& bytes);

// Whether the bytes carry a picture header that the decoder takes (a known format, a size it is
// willing to decode); reads no pixels.
bool headerDecodes(const QByteArray& bytes);

// The displayed size after a full decode, or none.
std::optional<DisplaySize> decodedSize(const QByteArray& bytes);

// The TIFF structure of the EXIF block a JPEG's crop carries (the first EXIF APP1 segment whose
// TIFF header parses, after its "Exif" prefix), or empty.
QByteArray jpegExifBlock(const QByteArray& jpeg);

// The ICC profile a JPEG carries in its APP2 segments, joined, or empty when it has none or its
// chunks do not make one whole profile.
QByteArray jpegIccProfile(const QByteArray& jpeg);

} // namespace vl
