#include "core/utils/ImageDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QBuffer>
#include <QImageReader>

#include "core/utils/Exif.h"

namespace vl {

namespace {

// Far beyond any webcam picture; keeps a tiny hostile file that declares a huge picture from
// making us allocate gigabytes.
constexpr qint64 maxPixels = 100'000'000;

const QByteArray exifPrefix("Exif\0\0", 6);

bool isJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8");
}

bool isBmp(const QByteArray& bytes) {
    return bytes.startsWith("BM");
}

QByteArray blob(const vips::VImage& image, const char* field) {
    if (image.get_typeof(field) == 0) {
        return {};
    }
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(length));
}

bool tooLarge(qint64 width, qint64 height) {
    return width <= 0 || height <= 0 || width * height > maxPixels;
}

quint32 le(const QByteArray& b, qsizetype at, int count) {
    quint32 v = 0;
    for (int i = count - 1; i >= 0; --i) {
        v = v << 8 | static_cast<quint8>(b[at + i]);
    }
    return v;
}

// Whether a BMP holds fewer pixel bytes than its header promises. Qt decodes such a file into
// the whole declared picture, filled where the bytes ran out, and takes seconds on a few bytes
// that declare millions of rows; a BMP that was cut in transfer is refused as damaged instead.
// Run-length encoded ones can be short, but a run of 2 bytes covers at most 255 pixels.
bool bmpTooShort(const QByteArray& bytes) {
    if (bytes.size() < 30) {
        return false; // no header to promise anything; Qt refuses it
    }
    const quint32 header = le(bytes, 14, 4);
    qint64 width = 0, height = 0, bits = 0;
    quint32 compression = 0;
    if (header == 12) {
        width = le(bytes, 18, 2);
        height = le(bytes, 20, 2);
        bits = le(bytes, 24, 2);
    } else if (header >= 40 && bytes.size() >= 34) {
        width = qint32(le(bytes, 18, 4));
        height = qint32(le(bytes, 22, 4));
        bits = le(bytes, 28, 2);
        compression = le(bytes, 30, 4);
    } else {
        return false;
    }
    width = std::abs(width);
    height = std::abs(height); // a negative height is a picture stored top row first
    if (tooLarge(width, height) || bits <= 0 || bits > 64) {
        return false; // refused on its size, or by Qt
    }
    const qint64 held = std::max<qint64>(0, bytes.size() - qint64(le(bytes, 10, 4)));
    switch (compression) {
    case 0: // uncompressed, rows padded to 4 bytes; the last row's padding may be missing
    case 3: // the same with bit fields
    case 6: {
        const qint64 used = (width * bits + 7) / 8;
        const qint64 row = (width * bits + 31) / 32 * 4;
        return held < row * (height - 1) + used;
    }
    case 1: // RLE8
    case 2: // RLE4
        return held * 128 < width * height;
    default:
        return false;
    }
}

std::optional<DecodedImage> decodeBmp(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    const QSize declared = reader.size();
    if (!declared.isValid() || tooLarge(declared.width(), declared.height()) || bmpTooShort(bytes)) {
        return std::nullopt;
    }
    const QImage picture = reader.read().convertToFormat(QImage::Format_RGB888);
    if (picture.isNull()) {
        return std::nullopt;
    }
    DecodedImage out;
    const qsizetype row = qsizetype(picture.width()) * 3;
    out.pixels.resize(row * picture.height());
    for (int y = 0; y < picture.height(); ++y) {
        std::memcpy(out.pixels.data() + row * y, picture.constScanLine(y), row);
    }
    out.image = vips::VImage::new_from_memory(out.pixels.data(), out.pixels.size(), picture.width(),
                                              picture.height(), 3, VIPS_FORMAT_UCHAR);
    out.bytes = bytes;
    return out;
}

std::optional<DecodedImage> decodeWithVips(const QByteArray& bytes) {
    DecodedImage out;
    out.bytes = bytes;
    out.image = vips::VImage::new_from_buffer(
        out.bytes.constData(), size_t(out.bytes.size()), "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (tooLarge(out.image.width(), out.image.height())) {
        return std::nullopt;
    }
    int orientation = 1;
    if (isJpeg(bytes)) {
        // Our own reading of the orientation, the same one the size reader uses, so the size
        // that laid out the crop and the picture we cut always agree.
        const JpegLayout layout = readJpegLayout(bytes).value_or(JpegLayout{});
        out.exif = layout.exif(bytes);
        orientation = layout.orientation;
        out.icc = jpegIccProfile(bytes);
    } else {
        out.icc = blob(out.image, VIPS_META_ICC_NAME);
        out.exif = blob(out.image, VIPS_META_EXIF_NAME);
        if (out.exif.startsWith(exifPrefix)) {
            out.exif.remove(0, exifPrefix.size());
        }
    }
    out.exif = exifWithoutOrientation(out.exif);
    if (orientation != 1) {
        // Turning needs random access to the pixels, which the streaming loader cannot give.
        vips::VImage upright = out.image.copy_memory();
        upright.set(VIPS_META_ORIENTATION, orientation);
        out.image = upright.autorot();
    }
    return out;
}

} // namespace

void ensureVips() {
    static const bool started = [] {
        if (VIPS_INIT("vistaloom") != 0) {
            return false;
        }
        // Each picture is decoded once; caching operations would only hold on to memory.
        vips_cache_set_max(0);
        // ImageMagick and the document loaders parse far more formats than a webcam serves.
        vips_block_untrusted_set(TRUE);
        // libvips 8.14 can abort the whole process from a worker thread on a damaged JPEG
        // (vips_worker_allocate's "!pool->stop" assertion); with a single worker it cannot.
        vips_concurrency_set(1);
        return true;
    }();
    (void)started;
}

bool vipsFailed() {
    const char* errors = vips_error_buffer();
    return errors != nullptr && errors[0] != '\0';
}

std::optional<DecodedImage> decodeImage(const QByteArray& bytes) {
    ensureVips();
    vips_error_clear();
    try {
        if (isBmp(bytes)) {
            return decodeBmp(bytes);
        }
        return decodeWithVips(bytes);
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

std::optional<DisplaySize> declaredSize(const QByteArray& bytes) {
    ensureVips();
    vips_error_clear();
    try {
        if (isBmp(bytes)) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            const QSize declared = QImageReader(&buffer, "bmp").size();
            if (declared.width() <= 0 || declared.height() <= 0) {
                return std::nullopt;
            }
            return DisplaySize{double(declared.width()), double(declared.height())};
        }
        // Loading from a buffer reads the header only; the pixels wait until asked for.
        const vips::VImage image = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "",
                                                                 vips::VImage::option()
                                                                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                                     ->set("fail_on", VIPS_FAIL_ON_ERROR));
        if (image.width() <= 0 || image.height() <= 0) {
            return std::nullopt;
        }
        return DisplaySize{double(image.width()), double(image.height())};
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

bool headerDecodes(const QByteArray& bytes) {
    const auto size = declaredSize(bytes);
    return size && !tooLarge(qint64(size->width), qint64(size->height));
}

std::optional<DisplaySize> decodedSize(const QByteArray& bytes) {
    auto decoded = decodeImage(bytes);
    if (!decoded) {
        return std::nullopt;
    }
    try {
        // Read every pixel once, so a picture that fails part-way counts as none.
        (void)decoded->image.avg();
        if (vipsFailed()) {
            vips_error_clear();
            return std::nullopt;
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
    return DisplaySize{double(decoded->image.width()), double(decoded->image.height())};
}

QByteArray jpegExifBlock(const QByteArray& jpeg) {
    return readJpegLayout(jpeg).value_or(JpegLayout{}).exif(jpeg);
}

QByteArray jpegIccProfile(const QByteArray& jpeg) {
    static const QByteArray prefix("ICC_PROFILE\0", 12);
    constexpr qsizetype header = 14; // the prefix, the chunk's number and the number of chunks
    // The same rules as libjpeg's reader: one chunk of each number from 1 to the count, every
    // chunk giving the same count; anything else is no profile.
    QList<QByteArray> chunks;
    bool broken = false;
    walkJpegSegments([&jpeg](qint64 offset, qint64 count) { return jpeg.mid(offset, count); }, jpeg.size(),
                     [&](quint8 code, qint64 offset, qint64 length) {
                         if (code != 0xE2 || length < header || jpeg.mid(offset, prefix.size()) != prefix) {
                             return true;
                         }
                         const int number = static_cast<quint8>(jpeg[offset + 12]);
                         const int count = static_cast<quint8>(jpeg[offset + 13]);
                         if (chunks.isEmpty()) {
                             chunks.resize(count);
                         }
                         if (count != chunks.size() || number < 1 || number > count ||
                             !chunks[number - 1].isNull()) {
                             broken = true;
                             return false;
                         }
                         chunks[number - 1] = jpeg.mid(offset + header, length - header);
                         if (chunks[number - 1].isNull()) {
                             chunks[number - 1] = QByteArray(""); // an empty chunk is still there
                         }
                         return true;
                     });
    QByteArray profile;
    for (const QByteArray& chunk : chunks) {
        if (chunk.isNull()) {
            return {};
        }
        profile += chunk;
    }
    return broken ? QByteArray() : profile;
}

} // namespace vl
