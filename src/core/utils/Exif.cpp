/*
 * Reads JPEG and TIFF/EXIF headers without decoding any pixels. walkJpegSegments steps from marker
 * to marker up to the first scan. readJpegLayout uses it to collect the first frame's sides and,
 * through readExifSegment, the first EXIF block and its orientation. readIfd0 parses the TIFF
 * header and the IFD0 entries into an Ifd0, which both orientationValue and exifWithoutOrientation
 * read. Every read goes through a TiffBytes function, so a short result is treated as the end of
 * the structure.
 */
#include "core/utils/Exif.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vl {

namespace {

constexpr quint16 orientationTag = 0x0112;
// Each IFD entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value or offset.
constexpr qint64 entrySize = 12;

// Reads unsigned integers in the byte order the TIFF header named. Callers must keep at + 2, or at
// + 4, within b, because nothing here checks it.
struct ByteOrder {
    bool little = false;

    quint32 u16(const QByteArray& b, qint64 at) const {
        const auto b0 = static_cast<quint8>(b[at]), b1 = static_cast<quint8>(b[at + 1]);
        return little ? (b1 << 8 | b0) : (b0 << 8 | b1);
    }
    quint32 u32(const QByteArray& b, qint64 at) const {
        // Built from two u16 reads. Example: little-endian bytes 01 02 03 04 give hi 0x0201 and lo
        // 0x0403, and together 0x04030201.
        const quint32 hi = u16(b, at), lo = u16(b, at + 2);
        return little ? (lo << 16 | hi) : (hi << 16 | lo);
    }
};

struct Ifd0 {
    ByteOrder order;
    qint64 offset = 0;                // of the entry count
    qint64 declared = 0;              // entry count as written
    qint64 count = 0;                 // entries present within the structure
    QByteArray entries;               // count * 12 bytes
    std::vector<qint64> orientations; // indices of the orientation entries, in order
};

// Gives none for a structure under 8 bytes, a byte-order mark other than II or MM, a magic number
// other than 42, or an IFD0 offset with no room for its 2-byte count.
std::optional<Ifd0> readIfd0(const TiffBytes& tiff, qint64 size) {
    if (size < 8) {
        return std::nullopt;
    }
    const QByteArray header = tiff(0, 8);
    if (header.size() < 8) {
        return std::nullopt;
    }
    Ifd0 ifd;
    if (header.startsWith("II")) {
        ifd.order.little = true;
    } else if (!header.startsWith("MM")) {
        return std::nullopt;
    }
    if (ifd.order.u16(header, 2) != 42) {
        return std::nullopt;
    }
    ifd.offset = ifd.order.u32(header, 4);
    // An offset of at least 8 keeps IFD0 clear of the header, and one of at most size - 2 keeps
    // the count inside the structure.
    if (ifd.offset < 8 || ifd.offset > size - 2) {
        return std::nullopt;
    }
    const QByteArray countBytes = tiff(ifd.offset, 2);
    if (countBytes.size() < 2) {
        return std::nullopt;
    }
    ifd.declared = ifd.order.u16(countBytes, 0);
    // A count that claims more entries than the block holds is cut to what is there.
    ifd.count = std::min<qint64>(ifd.declared, (size - ifd.offset - 2) / entrySize);
    // Example: with size 50 and offset 8, (50 - 8 - 2) / 12 gives 3 entries even when 10 are
    // declared. The fetch may still come back shorter, so the next line recounts whole entries
    // from what actually arrived.
    ifd.entries = tiff(ifd.offset + 2, ifd.count * entrySize);
    ifd.count = ifd.entries.size() / entrySize;
    // Every orientation entry is recorded, not just the first, so exifWithoutOrientation can take
    // out duplicates as well.
    for (qint64 i = 0; i < ifd.count; ++i) {
        if (ifd.order.u16(ifd.entries, i * entrySize) == orientationTag) {
            ifd.orientations.push_back(i);
        }
    }
    return ifd;
}

// The value of an orientation entry, 0 when it is not one of the eight. Takes the first value
// of any integer type, as exiftool does; a value too long for the entry is read where it points.
int orientationValue(const Ifd0& ifd, qint64 index, const TiffBytes& tiff, qint64 size) {
    // Within an entry, the type is at +2, the count at +4 and the inline value or offset at +8.
    const qint64 at = index * entrySize;
    const quint32 type = ifd.order.u16(ifd.entries, at + 2);
    const quint32 count = ifd.order.u32(ifd.entries, at + 4);
    int width = 0;
    switch (type) {
    case 1: // BYTE
    case 6: // SBYTE
        width = 1;
        break;
    case 3: // SHORT
    case 8: // SSHORT
        width = 2;
        break;
    case 4: // LONG
    case 9: // SLONG
        width = 4;
        break;
    default:
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    QByteArray value = ifd.entries.mid(at + 8, 4);
    // Only the first element is ever read. Two SHORTs fill 4 bytes and stay inline, while three
    // SHORTs need 6 bytes and are fetched from the offset.
    if (qint64(count) * width > 4) {
        const qint64 offset = ifd.order.u32(ifd.entries, at + 8);
        // The offset comes from an unsigned 32-bit field, so it is never negative, and the first
        // element must end inside the structure.
        if (offset > size - width) {
            return 0;
        }
        value = tiff(offset, width);
        if (value.size() < width) {
            return 0;
        }
    }
    const quint32 v = width == 1   ? static_cast<quint8>(value[0])
                      : width == 2 ? ifd.order.u16(value, 0)
                                   : ifd.order.u32(value, 0);
    return v >= 1 && v <= 8 ? int(v) : 0;
}

// JPEG marker lengths and frame fields are big-endian whatever byte order the TIFF data uses.
quint32 be16(const QByteArray& b, qsizetype at) {
    return static_cast<quint32>(static_cast<quint8>(b[at])) << 8 | static_cast<quint8>(b[at + 1]);
}

// C4, C8 and CC fall inside the SOF range but are not frame headers, so they are left out.
bool isFrameMarker(quint8 m) {
    switch (m) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
        return true;
    default:
        return false;
    }
}

// Reads an APP1 segment whose payload starts at `start` and has `length` bytes. Returns true
// once it found an orientation entry, which settles the orientation.
bool readExifSegment(const TiffBytes& bytes, qint64 start, qint64 length, JpegLayout& layout) {
    // exiftool's test for an EXIF segment: up to four bytes of anything, "Exif" in any case, a
    // zero byte and one more byte of any value.
    const QByteArray head = bytes(start, 10);
    // Example: "Exif\0\0" right at the start gives prefix 6, and with two leading bytes it gives
    // 8; the TIFF structure starts there.
    qint64 prefix = -1;
    for (qint64 skip = 0; skip <= 4 && skip + 6 <= head.size(); ++skip) {
        if (head.mid(skip, 4).toLower() == "exif" && head[skip + 4] == '\0') {
            prefix = skip + 6;
            break;
        }
    }
    // A payload with no room for an 8-byte TIFF header after the prefix is not taken as EXIF.
    if (prefix < 0 || length - prefix < 8) {
        return false;
    }
    const qint64 tiffStart = start + prefix;
    const qint64 tiffSize = length - prefix;
    // Offsets in this view count from the TIFF start, and each read is cut at the segment's end,
    // so a large offset cannot reach past the segment. A negative offset gives nothing.
    const TiffBytes tiff = [&](qint64 offset, qint64 count) {
        const qint64 within = std::min(count, tiffSize - offset);
        return offset >= 0 && within > 0 ? bytes(tiffStart + offset, within) : QByteArray();
    };
    const auto ifd = readIfd0(tiff, tiffSize);
    if (!ifd) {
        return false;
    }
    // The first EXIF block that parses is kept even when it has no orientation entry; a later
    // segment may still supply the orientation, but not the block.
    if (layout.exifOffset < 0) {
        layout.exifOffset = tiffStart;
        layout.exifSize = tiffSize;
    }
    if (ifd->orientations.empty()) {
        return false;
    }
    const int value = orientationValue(*ifd, ifd->orientations.front(), tiff, tiffSize);
    // An orientation entry with an unusable value still ends the search, as orientation 1.
    layout.orientation = value == 0 ? 1 : value;
    return true;
}

} // namespace

// Unlike readJpegLayout, an unusable value gives none here rather than 1.
std::optional<int> exifOrientation(const TiffBytes& tiff, qint64 size) {
    const auto ifd = readIfd0(tiff, size);
    if (!ifd || ifd->orientations.empty()) {
        return std::nullopt;
    }
    const int value = orientationValue(*ifd, ifd->orientations.front(), tiff, size);
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> exifOrientation(const QByteArray& tiff) {
    return exifOrientation([&tiff](qint64 offset, qint64 count) { return tiff.mid(offset, count); },
                           tiff.size());
}

QByteArray exifWithoutOrientation(QByteArray tiff) {
    const auto ifd =
        readIfd0([&tiff](qint64 offset, qint64 count) { return tiff.mid(offset, count); }, tiff.size());
    if (!ifd || ifd->orientations.empty()) {
        return tiff;
    }
    // The kept entries and the next-IFD offset move up, and the freed tail is blanked, all
    // inside the old IFD's own bytes.
    const qint64 first = ifd->offset + 2;
    const qint64 entriesEnd = first + ifd->count * entrySize;
    // The end takes in the 4-byte next-IFD offset, but is cut at the data's end when the structure
    // is truncated.
    const qint64 end = std::min<qint64>(entriesEnd + 4, tiff.size());
    QByteArray rewritten;
    rewritten.reserve(end - first);
    auto removed = ifd->orientations.begin();
    // The orientation indices are ascending, so a single forward iterator matches them in one
    // pass.
    for (qint64 i = 0; i < ifd->count; ++i) {
        if (removed != ifd->orientations.end() && *removed == i) {
            ++removed;
            continue;
        }
        rewritten += ifd->entries.mid(i * entrySize, entrySize);
    }
    rewritten += tiff.mid(entriesEnd, end - entriesEnd);
    // Zero padding brings the rewrite back to the old span's length, so replace keeps the size of
    // the data. Example: 3 entries with one orientation give 40 old bytes and 24 + 4 new ones,
    // plus 12 zeros.
    rewritten += QByteArray(end - first - rewritten.size(), '\0');
    tiff.replace(first, end - first, rewritten);
    // The count is taken from the declared count rather than the trimmed one, and written byte by
    // byte in the structure's own order.
    const quint32 count = quint32(ifd->declared - qint64(ifd->orientations.size()));
    char* data = tiff.data();
    data[ifd->offset] = static_cast<char>(ifd->order.little ? count & 0xff : count >> 8);
    data[ifd->offset + 1] = static_cast<char>(ifd->order.little ? count >> 8 : count & 0xff);
    return tiff;
}

bool walkJpegSegments(const TiffBytes& bytes, qint64 size, const SegmentVisitor& visit) {
    const QByteArray start = bytes(0, 2);
    if (start.size() < 2 || static_cast<quint8>(start[0]) != 0xFF || static_cast<quint8>(start[1]) != 0xD8) {
        return false;
    }
    qint64 position = 2;
    // The walk stops once fewer than 9 bytes are left after position.
    while (position < size - 8) {
        const QByteArray marker = bytes(position, 4);
        if (marker.size() < 2 || static_cast<quint8>(marker[0]) != 0xFF) {
            break;
        }
        const auto code = static_cast<quint8>(marker[1]);
        if (code == 0xFF) { // fill byte
            position += 1;
            continue;
        }
        // RSTn, SOI and EOI carry no length field.
        if ((code >= 0xD0 && code <= 0xD7) || code == 0xD8 || code == 0xD9) { // no length
            position += 2;
            continue;
        }
        // A length under 2 cannot even cover its own field, so the walk stops there.
        if (marker.size() < 4 || be16(marker, 2) < 2 || code == 0xDA) {
            break; // the metadata ends at the first scan
        }
        const qint64 length = be16(marker, 2);
        // Example: a marker at 2 with length 16 gives a payload at 6 of 14 bytes, and the next
        // marker at 2 + 16 + 2 = 20.
        if (!visit(code, position + 4, std::min(length - 2, size - position - 4))) {
            break;
        }
        position += length + 2;
    }
    // True even when the walk stopped early; only the first two bytes decide whether the data
    // counts as a JPEG.
    return true;
}

std::optional<JpegLayout> readJpegLayout(const TiffBytes& bytes, qint64 size) {
    JpegLayout layout;
    bool frameSeen = false;
    bool orientationSeen = false;
    const bool jpeg = walkJpegSegments(bytes, size, [&](quint8 code, qint64 offset, qint64 length) {
        // Only the first frame header counts. Its payload is precision, then height, then width,
        // so the height is at 1 and the width at 3.
        if (isFrameMarker(code) && !frameSeen) {
            const QByteArray frame = bytes(offset, 5);
            if (frame.size() < 5) {
                return false;
            }
            frameSeen = true;
            layout.height = int(be16(frame, 1));
            layout.width = int(be16(frame, 3));
            // A zero side clears both sides and ends the walk, so hasFrame stays false.
            if (!layout.hasFrame()) {
                layout.width = layout.height = 0;
                return false;
            }
        } else if (code == 0xE1 && !orientationSeen) {
            orientationSeen = readExifSegment(bytes, offset, length, layout);
        }
        // Keeps walking until both a frame header and an orientation entry have been found.
        return !(frameSeen && orientationSeen);
    });
    if (!jpeg) {
        return std::nullopt;
    }
    return layout;
}

std::optional<JpegLayout> readJpegLayout(const QByteArray& jpeg) {
    return readJpegLayout([&jpeg](qint64 offset, qint64 count) { return jpeg.mid(offset, count); },
                          jpeg.size());
}

} // namespace vl
