#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vl::test {

// Small pictures built in memory for the picture tests.

// Ramp: red grows to the right, green downwards, blue along the diagonal; smooth, and every
// turn or mirror of it differs from it. Noise: seeded, so it compresses badly and a JPEG of it
// is large for its size.
enum class Pattern { Gradient, LeftRedRightBlue, Ramp, Noise };

// Encoded by libvips without metadata. format: "jpg", "png", "gif", "webp", "tif".
QByteArray encodedPicture(int width, int height, const char* format, Pattern pattern = Pattern::Gradient,
                          bool progressive = false);
// A JPEG of the given chroma subsampling ("4:2:0", "4:2:2", "4:4:4") or "gray", written by
// ImageMagick.
QByteArray jpegPicture(int width, int height, Pattern pattern, const char* subsampling,
                       bool progressive = false);
// libvips's crop of a JPEG turned by the orientation, as a lossless PNG: the reference our own
// crop is held to.
QByteArray vipsCrop(const QByteArray& jpeg, int orientation, int x, int y, int width, int height);
// A 24-bit BMP written by hand.
QByteArray bmpPicture(int width, int height);

// A JPEG segment: FF, the code, the big-endian length and the payload.
QByteArray jpegSegment(quint8 code, const QByteArray& payload);
// The JPEG with the segments inserted right behind its start-of-image marker.
QByteArray withSegments(const QByteArray& jpeg, const QList<QByteArray>& segments);
// The JPEG with the segments inserted right behind its frame header.
QByteArray withSegmentsAfterFrame(const QByteArray& jpeg, const QList<QByteArray>& segments);
// An EXIF APP1 segment holding Make "VistaloomCam" and, when given, the orientation.
QByteArray exifSegment(std::optional<int> orientation, bool littleEndian = false);
// The same with any number of orientation entries in IFD0, in the given order, behind the
// given prefix.
QByteArray exifSegmentWith(const QList<int>& orientations,
                           const QByteArray& prefix = QByteArray("Exif\0\0", 6), bool littleEndian = false);
// A real sRGB ICC profile and the APP2 segment carrying it.
QByteArray iccProfile();
QByteArray iccSegment(const QByteArray& profile);

// Runs a tool, gives its standard output (empty when it cannot run).
QByteArray runTool(const QString& program, const QStringList& arguments);

// The peak signal-to-noise ratio in dB between two encoded pictures of the same size and bands
// (0 when either does not decode or they differ in size; 99 when they are equal).
double psnr(const QByteArray& a, const QByteArray& b);

} // namespace vl::test
