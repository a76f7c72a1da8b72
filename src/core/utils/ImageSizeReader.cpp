#include "core/utils/ImageSizeReader.h"

#include <QFile>
#include <QFileInfo>

#include "core/utils/Exif.h"
#include "core/utils/ImageDecoder.h"

namespace vl {

namespace {

quint32 be32(const QByteArray& b, qsizetype at) {
    const auto byte = [&b](qsizetype i) { return static_cast<quint32>(static_cast<quint8>(b[i])); };
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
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
    if (!head.startsWith("\xFF\xD8")) {
        return std::nullopt;
    }
    // The same walk the crop makes, so the orientation here is the one the crop applies.
    // What the first read already holds is not asked for again.
    const auto layout = readJpegLayout(
        [&](qint64 position, qint64 count) {
            return position + count <= head.size() ? head.mid(position, count)
                                                   : source.readAt(position, count);
        },
        length);
    if (!layout || !layout->hasFrame()) {
        return std::nullopt;
    }
    // The crop turns the picture by its orientation, so give the size it will have.
    if (swapsSides(layout->orientation)) {
        return DisplaySize{double(layout->height), double(layout->width)};
    }
    return DisplaySize{double(layout->width), double(layout->height)};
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
        // The codec's header, not a full decode: decoding a picture to learn its size costs as
        // much as the picture declares, whatever the file holds. Pixels that do not decode fail
        // the crop instead.
        co_return declaredSize(bytes);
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
