#include "core/utils/ImageSizeReader.h"

#include <QFile>
#include <QFileInfo>

#include "core/utils/Exif.h"
#include "core/utils/ImageDecoder.h"

namespace vl {

namespace {

quint32 be16(const QByteArray& b, qsizetype at) {
    return static_cast<quint32>(static_cast<quint8>(b[at])) << 8 | static_cast<quint8>(b[at + 1]);
}

quint32 be32(const QByteArray& b, qsizetype at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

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

QByteArray readAt(QFile& file, qint64 position, qint64 count) {
    if (!file.seek(position)) {
        return {};
    }
    return file.read(count);
}

// The orientation held by an APP1 segment whose payload (after the length) starts at `start` and
// has `length` bytes; reads the EXIF prefix, the TIFF header and IFD0's entries only.
std::optional<int> segmentOrientation(QFile& file, qint64 start, qint64 length) {
    static const QByteArray exifPrefix("Exif\0\0", 6);
    if (length < exifPrefix.size() + 8 || readAt(file, start, exifPrefix.size()) != exifPrefix) {
        return std::nullopt;
    }
    const qint64 tiffStart = start + exifPrefix.size();
    const qint64 tiffSize = std::min(length - exifPrefix.size(), file.size() - tiffStart);
    return exifOrientation(
        [&](qint64 offset, qint64 count) { return readAt(file, tiffStart + offset, count); }, tiffSize);
}

std::optional<DisplaySize> headerSize(QFile& file) {
    const qint64 length = file.size();
    if (length < 24) {
        return std::nullopt;
    }
    const QByteArray head = file.read(32);
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (head.size() >= 24 && head.startsWith(pngSignature)) {
        const quint32 width = be32(head, 16), height = be32(head, 20);
        if (width > 0 && height > 0) {
            return DisplaySize{double(width), double(height)};
        }
    }
    if (head.size() < 2 || static_cast<quint8>(head[0]) != 0xFF || static_cast<quint8>(head[1]) != 0xD8) {
        return std::nullopt;
    }
    std::optional<int> orientation;
    bool exifSeen = false;
    qint64 position = 2;
    while (position < length - 8) {
        const QByteArray marker = readAt(file, position, 2);
        if (marker.size() < 2 || static_cast<quint8>(marker[0]) != 0xFF) {
            return std::nullopt;
        }
        const auto code = static_cast<quint8>(marker[1]);
        if (code == 0xFF) {
            position += 1;
            continue;
        }
        if ((code >= 0xD0 && code <= 0xD7) || code == 0xD8 || code == 0xD9) {
            position += 2;
            continue;
        }
        const QByteArray lengthBytes = file.read(2);
        if (lengthBytes.size() < 2 || be16(lengthBytes, 0) < 2) {
            return std::nullopt;
        }
        const qint64 segmentLength = be16(lengthBytes, 0);
        if (isFrameMarker(code)) {
            const QByteArray frame = file.read(5);
            if (frame.size() < 5) {
                return std::nullopt;
            }
            const quint32 height = be16(frame, 1), width = be16(frame, 3);
            if (width == 0 || height == 0) {
                return std::nullopt;
            }
            // The decoder turns the picture by its orientation, so give the size it will have.
            if (orientation && swapsSides(*orientation)) {
                return DisplaySize{double(height), double(width)};
            }
            return DisplaySize{double(width), double(height)};
        }
        if (code == 0xE1 && !exifSeen) {
            // Only the first EXIF block counts, as for the decoder.
            orientation = segmentOrientation(file, position + 4, segmentLength - 2);
            exifSeen = orientation.has_value() || readAt(file, position + 4, 4) == "Exif";
        }
        position += segmentLength + 2;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<DisplaySize>> ImageSizeReader::tryReadSize(QString path) {
    try {
        if (!QFileInfo::exists(path)) {
            co_return std::nullopt;
        }
        if (auto size = co_await _readHeaderSize(path)) {
            co_return size;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return std::nullopt;
        }
        const QByteArray bytes = file.readAll();
        file.close();
        co_return decodedSize(bytes);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<DisplaySize>> ImageSizeReader::_readHeaderSize(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    // QFile closes on destruction and ignores errors while closing.
    co_return headerSize(file);
}

} // namespace vl
