#include "core/utils/Exif.h"

#include <algorithm>
#include <cstring>

namespace vl {

namespace {

constexpr quint16 orientationTag = 0x0112;
constexpr quint16 shortType = 3;
constexpr qint64 entrySize = 12;

struct ByteOrder {
    bool little = false;

    quint32 u16(const QByteArray& b, qint64 at) const {
        const auto b0 = static_cast<quint8>(b[at]), b1 = static_cast<quint8>(b[at + 1]);
        return little ? (b1 << 8 | b0) : (b0 << 8 | b1);
    }
    quint32 u32(const QByteArray& b, qint64 at) const {
        const quint32 hi = u16(b, at), lo = u16(b, at + 2);
        return little ? (lo << 16 | hi) : (hi << 16 | lo);
    }
};

struct Ifd0 {
    ByteOrder order;
    qint64 offset = 0;       // of the entry count
    qint64 count = 0;        // entries present within the structure
    QByteArray entries;      // count * 12 bytes
    qint64 orientation = -1; // index of the orientation entry, or -1
};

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
    if (ifd.offset < 8 || ifd.offset > size - 2) {
        return std::nullopt;
    }
    const QByteArray countBytes = tiff(ifd.offset, 2);
    if (countBytes.size() < 2) {
        return std::nullopt;
    }
    // A count that claims more entries than the block holds is cut to what is there.
    ifd.count = std::min<qint64>(ifd.order.u16(countBytes, 0), (size - ifd.offset - 2) / entrySize);
    ifd.entries = tiff(ifd.offset + 2, ifd.count * entrySize);
    ifd.count = ifd.entries.size() / entrySize;
    for (qint64 i = 0; i < ifd.count; ++i) {
        if (ifd.order.u16(ifd.entries, i * entrySize) == orientationTag) {
            ifd.orientation = i;
            break;
        }
    }
    return ifd;
}

} // namespace

std::optional<int> exifOrientation(const TiffBytes& tiff, qint64 size) {
    const auto ifd = readIfd0(tiff, size);
    if (!ifd || ifd->orientation < 0) {
        return std::nullopt;
    }
    const qint64 at = ifd->orientation * entrySize;
    if (ifd->order.u16(ifd->entries, at + 2) != shortType || ifd->order.u32(ifd->entries, at + 4) != 1) {
        return std::nullopt;
    }
    const int value = static_cast<int>(ifd->order.u16(ifd->entries, at + 8));
    if (value < 1 || value > 8) {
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
    if (!ifd || ifd->orientation < 0) {
        return tiff;
    }
    // Shift the later entries and the next-IFD offset up by one entry and blank the freed tail,
    // all inside the old IFD's own bytes.
    const qint64 removed = ifd->offset + 2 + ifd->orientation * entrySize;
    const qint64 end = std::min<qint64>(ifd->offset + 2 + ifd->count * entrySize + 4, tiff.size());
    char* data = tiff.data();
    std::memmove(data + removed, data + removed + entrySize, end - removed - entrySize);
    std::memset(data + end - entrySize, 0, entrySize);
    const quint32 count = ifd->order.u16(tiff, ifd->offset) - 1;
    data[ifd->offset] = static_cast<char>(ifd->order.little ? count & 0xff : count >> 8);
    data[ifd->offset + 1] = static_cast<char>(ifd->order.little ? count >> 8 : count & 0xff);
    return tiff;
}

} // namespace vl
