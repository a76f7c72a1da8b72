#pragma once

#include <QByteArray>

namespace vl::test {

// Tiny files whose headers promise far more than they hold, as a hostile peer sends them.

// A PNG (8-bit RGB) of the given size whose pixel data is `zeroBytes` zeros, deflated: a few
// bytes of header and a stream that cannot fill the picture.
QByteArray pngDeclaring(quint32 width, quint32 height, qsizetype zeroBytes = 64);
// A JPEG of a few hundred bytes whose frame header gives the size and whose scan holds a handful
// of bytes.
QByteArray jpegDeclaring(quint16 width, quint16 height);
// A 76-byte uncompressed 1-bit BMP of the given size: header, palette and 14 bytes of pixels.
QByteArray bmpDeclaring(qint32 width, qint32 height);

} // namespace vl::test
