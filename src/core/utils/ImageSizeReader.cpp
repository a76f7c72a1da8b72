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

// Where the header walk reads from: a file, read at positions, or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Up to count bytes at the position; fewer at the end, none on an error.
    virtual QByteArray readAt(qint64 position, qint64 count) = 0;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(QFile& file)
        : _file(file) {}
    qint64 size() const override { return _file.size(); }
    QByteArray readAt(qint64 position, qint64 count) override {
        if (!_file.seek(position)) {
            return {};
        }
        return _file.read(count);
    }

private:
    QFile& _file;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const QByteArray& bytes)
        : _bytes(bytes) {}
    qint64 size() const override { return _bytes.size(); }
    QByteArray readAt(qint64 position, qint64 count) override { return _bytes.mid(position, count); }

private:
    const QByteArray& _bytes;
};

// The orientation held by an APP1 segment whose payload (after the length) starts at `start` and
// has `length` bytes; reads the EXIF prefix, the TIFF header and IFD0's entries only.
std::optional<int> segmentOrientation(ByteSource& source, qint64 start, qint64 length) {
    static const QByteArray exifPrefix("Exif\0\0", 6);
    if (length < exifPrefix.size() + 8 || source.readAt(start, exifPrefix.size()) != exifPrefix) {
        return std::nullopt;
    }
    const qint64 tiffStart = start + exifPrefix.size();
    const qint64 tiffSize = std::min(length - exifPrefix.size(), source.size() - tiffStart);
    return exifOrientation(
        [&](qint64 offset, qint64 count) { return source.readAt(tiffStart + offset, count); }, tiffSize);
}

std::optional<DisplaySize> headerSize(ByteSource& source) {
    const qint64 length = source.size();
    if (length < 24) {
        return std::nullopt;
    }
    const QByteArray head = source.readAt(0, 32);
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
        const QByteArray marker = source.readAt(position, 4);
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
        if (marker.size() < 4 || be16(marker, 2) < 2) {
            return std::nullopt;
        }
        const qint64 segmentLength = be16(marker, 2);
        if (isFrameMarker(code)) {
            const QByteArray frame = source.readAt(position + 4, 5);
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
            orientation = segmentOrientation(source, position + 4, segmentLength - 2);
            exifSeen = orientation.has_value() || source.readAt(position + 4, 4) == "Exif";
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
    // Unbuffered, so each read asks the system for just the bytes the walk needs instead of
    // filling a 16 KiB buffer that the next seek throws away.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        co_return std::nullopt;
    }
    // QFile closes on destruction and ignores errors while closing.
    FileSource source(file);
    co_return headerSize(source);
}

std::optional<DisplaySize> ImageSizeReader::headerSizeOf(const QByteArray& bytes) {
    MemorySource source(bytes);
    return headerSize(source);
}

} // namespace vl
