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

// Whether the bytes carry a picture header that the decoder takes (a known format, a size it is
// willing to decode); reads no pixels.
bool headerDecodes(const QByteArray& bytes);

// The displayed size after a full decode, or none.
std::optional<DisplaySize> decodedSize(const QByteArray& bytes);

// The payload of the first EXIF APP1 segment of a JPEG, after its "Exif\0\0" prefix, or empty.
QByteArray jpegExifBlock(const QByteArray& jpeg);

} // namespace vl
