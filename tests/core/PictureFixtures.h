#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vl::test {

// Small pictures built in memory for the picture tests.

enum class Pattern { Gradient, LeftRedRightBlue };

// Encoded by libvips without metadata. format: "jpg", "png", "gif", "webp", "tif".
QByteArray encodedPicture(int width, int height, const char* format, Pattern pattern = Pattern::Gradient,
                          bool progressive = false);
// A 24-bit BMP written by hand.
QByteArray bmpPicture(int width, int height);

// A JPEG segment: FF, the code, the big-endian length and the payload.
QByteArray jpegSegment(quint8 code, const QByteArray& payload);
// The JPEG with the segments inserted right behind its start-of-image marker.
QByteArray withSegments(const QByteArray& jpeg, const QList<QByteArray>& segments);
// An EXIF APP1 segment holding Make "VistaloomCam" and, when given, the orientation.
QByteArray exifSegment(std::optional<int> orientation, bool littleEndian = false);
// A real sRGB ICC profile and the APP2 segment carrying it.
QByteArray iccProfile();
QByteArray iccSegment(const QByteArray& profile);

// Runs a tool, gives its standard output (empty when it cannot run).
QByteArray runTool(const QString& program, const QStringList& arguments);

} // namespace vl::test
