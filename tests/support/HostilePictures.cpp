/*
 * Builds tiny image files byte by byte whose headers declare a size the data behind them cannot
 * fill: a PNG with proper chunks and checksums around a short deflated stream, a baseline JPEG
 * with minimal tables and a short scan, and an uncompressed 1-bit BMP. Small helpers write big-
 * and little-endian integers, the CRC-32 a PNG chunk needs, and length-prefixed PNG chunks and
 * JPEG segments.
 */
#include "support/HostilePictures.h"

namespace vl::test {

namespace {

QByteArray be32(quint32 v) {
    QByteArray b;
    b.append(char(v >> 24)).append(char(v >> 16 & 0xFF)).append(char(v >> 8 & 0xFF)).append(char(v & 0xFF));
    return b;
}

QByteArray le32(quint32 v) {
    QByteArray b;
    b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)).append(char(v >> 16 & 0xFF)).append(char(v >> 24));
    return b;
}

QByteArray le16(quint16 v) {
    return QByteArray().append(char(v & 0xFF)).append(char(v >> 8));
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k) {
            // Bitwise reflected CRC-32; 0u - (crc & 1u) is all ones when the low bit is set and
            // zero otherwise, so the polynomial is folded in without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    // The length counts only the data, while the CRC covers the type and the data.
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

QByteArray jpegSegment(quint8 code, const QByteArray& payload) {
    // A JPEG segment length counts its own two length bytes but not the marker: a 14-byte payload
    // gives 16.
    const int length = int(payload.size()) + 2;
    return QByteArray()
               .append('\xFF')
               .append(char(code))
               .append(char(length >> 8))
               .append(char(length & 0xFF)) +
           payload;
}

} // namespace

QByteArray pngDeclaring(quint32 width, quint32 height, qsizetype zeroBytes) {
    const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(QByteArray(zeroBytes, '\0'), 9).mid(4)) + pngChunk("IEND", {});
}

QByteArray jpegDeclaring(quint16 width, quint16 height) {
    QByteArray table(64, '\x01');
    QByteArray frame("\x08", 1);
    frame.append(char(height >> 8))
        .append(char(height & 0xFF))
        .append(char(width >> 8))
        .append(char(width & 0xFF));
    frame.append(QByteArray("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10));
    // One Huffman table of a single code each for DC and AC, enough for the header to read.
    QByteArray dc("\x00\x01", 2);
    dc.append(QByteArray(15, '\0')).append('\0');
    QByteArray ac("\x10\x01", 2);
    ac.append(QByteArray(15, '\0')).append('\0');
    return QByteArray("\xFF\xD8", 2) +
           jpegSegment(0xE0, QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14)) +
           jpegSegment(0xDB, QByteArray(1, '\0') + table) + jpegSegment(0xC0, frame) + jpegSegment(0xC4, dc) +
           jpegSegment(0xC4, ac) +
           jpegSegment(0xDA, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10)) +
           QByteArray(118, '\0') + QByteArray("\xFF\xD9", 2);
}

QByteArray bmpDeclaring(qint32 width, qint32 height) {
    const QByteArray pixels(14, '\x55');
    QByteArray b("BM");
    // File size 14 + 40 + 8 + 14 = 76, and pixels start at 62, after the file header, the 40-byte
    // info header and the 8-byte two-colour palette.
    b += le32(14 + 40 + 8 + quint32(pixels.size())) + le32(0) + le32(14 + 40 + 8);
    // Width and height go in as their raw bits, so a negative value is written unchanged in two's
    // complement.
    b += le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(1) + le32(0);
    b += le32(quint32(pixels.size())) + le32(2835) + le32(2835) + le32(2) + le32(0);
    b += QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    return b + pixels;
}

} // namespace vl::test
