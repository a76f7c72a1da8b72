/*
 * Builds the byte-level pictures the picture tests read. libvips encodes synthetic patterns to
 * JPEG, PNG, GIF, WebP or TIFF, and ImageMagick's convert, run as a child process, turns a libvips
 * PNG into a JPEG of a chosen subsampling. BMPs, JPEG segments, and EXIF and ICC blocks are
 * assembled by hand with helpers that write 16- and 32-bit values in either byte order. Segments
 * can be spliced in after a JPEG's start marker or after its frame header. Every libvips blob is
 * copied into a QByteArray and released, and psnr and vipsCrop give the references that crop tests
 * compare against.
 */
#include "PictureFixtures.h"

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/utils/ImageDecoder.h"

namespace vl::test {

namespace {

// Copies the blob's bytes first and only then drops the reference to the blob, so the returned
// array owns its own data.
QByteArray toBytes(VipsBlob* blob) {
    size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    QByteArray out(static_cast<const char*>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// Writes the low 16 bits of v in the chosen byte order and drops any higher bits; 0x0112 gives 12
// 01 little-endian and 01 12 big-endian.
void put16(QByteArray& b, quint32 v, bool little) {
    if (little) {
        b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF));
    } else {
        b.append(char(v >> 8 & 0xFF)).append(char(v & 0xFF));
    }
}

// Two 16-bit halves; big-endian order writes the high half first, little-endian the low half.
void put32(QByteArray& b, quint32 v, bool little) {
    if (little) {
        put16(b, v & 0xFFFF, true);
        put16(b, v >> 16, true);
    } else {
        put16(b, v >> 16, false);
        put16(b, v & 0xFFFF, false);
    }
}

void putLe32(QByteArray& b, quint32 v) {
    put32(b, v, true);
}

} // namespace

QByteArray encodedPicture(int width, int height, const char* format, Pattern pattern, bool progressive) {
    using vips::VImage;
    ensureVips();
    // A two-band image holding each pixel's x and y, from which every pattern is computed.
    VImage xy = VImage::xyz(width, height);
    VImage picture;
    if (pattern == Pattern::Gradient) {
        // Band values above 255 on larger pictures are left to the 8-bit cast below.
        picture = (xy[0] * 5).bandjoin(xy[1] * 3).bandjoin(xy[0] + xy[1]);
    } else if (pattern == Pattern::Ramp) {
        // Each band reaches 255 at the far corner: for width 64 red is x * 255 / 63, and blue's
        // divisor is the largest x + 2y, which is w + 2h - 3. The max(1, ...) keeps a one-pixel
        // side from dividing by zero.
        picture = (xy[0] * (255.0 / std::max(1, width - 1)))
                      .bandjoin(xy[1] * (255.0 / std::max(1, height - 1)))
                      .bandjoin((xy[0] + xy[1] * 2) * (255.0 / std::max(1, width + 2 * height - 3)));
    } else if (pattern == Pattern::Noise) {
        const auto noise = [&](int seed) {
            return VImage::gaussnoise(
                width, height, VImage::option()->set("mean", 128.0)->set("sigma", 60.0)->set("seed", seed));
        };
        // Three differently seeded noise bands, so the same call always gives the same picture.
        picture = noise(1).bandjoin(noise(2)).bandjoin(noise(3));
    } else {
        // The comparison gives 255 on the left half and 0 on the right; XOR with 255 flips that
        // for blue, and green stays black.
        VImage left = xy[0] < (width / 2.0);
        picture = left.bandjoin(VImage::black(width, height)).bandjoin(left ^ 255);
    }
    // Casts to 8 bits and tags the picture as sRGB so the savers treat the three bands as colour.
    picture = picture.cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const QByteArray f(format);
    // "strip" drops all metadata, so a JPEG carries no EXIF and the tests add their own segments;
    // interlace makes it progressive.
    if (f == "jpg") {
        return toBytes(picture.jpegsave_buffer(
            VImage::option()->set("strip", true)->set("Q", 95)->set("interlace", progressive)));
    }
    if (f == "png") {
        return toBytes(picture.pngsave_buffer(VImage::option()->set("strip", true)));
    }
    if (f == "gif") {
        return toBytes(picture.gifsave_buffer(VImage::option()->set("strip", true)));
    }
    if (f == "webp") {
        return toBytes(picture.webpsave_buffer(VImage::option()->set("strip", true)));
    }
    // Any other format string gives TIFF.
    return toBytes(picture.tiffsave_buffer(VImage::option()->set("strip", true)));
}

QByteArray jpegPicture(int width, int height, Pattern pattern, const char* subsampling, bool progressive) {
    // libvips writes 4:2:0 or 4:4:4 only; ImageMagick writes every sampling.
    const QByteArray mode(subsampling);
    // Any mode other than 4:2:0 or 4:2:2, including "gray", gets 1x1 factors, which is 4:4:4.
    const QString factors = mode == "4:2:0"   ? QStringLiteral("2x2")
                            : mode == "4:2:2" ? QStringLiteral("2x1")
                                              : QStringLiteral("1x1");
    QTemporaryDir dir;
    QFile png(dir.filePath(QStringLiteral("in.png")));
    // Gives empty bytes when the PNG input cannot be written; the temporary directory removes it
    // on return.
    if (!png.open(QIODevice::WriteOnly) || png.write(encodedPicture(width, height, "png", pattern)) < 0) {
        return {};
    }
    png.close();
    QStringList arguments = {
        png.fileName(),       QStringLiteral("-strip"),           QStringLiteral("-quality"),
        QStringLiteral("95"), QStringLiteral("-sampling-factor"), factors};
    if (mode == "gray") {
        arguments << QStringLiteral("-colorspace") << QStringLiteral("Gray");
    }
    if (progressive) {
        arguments << QStringLiteral("-interlace") << QStringLiteral("JPEG");
    }
    // "jpg:-" makes convert write a JPEG to standard output, which runTool returns.
    return runTool(QStringLiteral("convert"), arguments << QStringLiteral("jpg:-"));
}

QByteArray bmpPicture(int width, int height) {
    // Each row of 3-byte pixels is padded to a multiple of 4 bytes: width 24 gives 72, and width 5
    // gives 15 rounded up to 16.
    const int row = (width * 3 + 3) / 4 * 4;
    QByteArray b("BM");
    // The file size is the 14-byte file header plus the 40-byte info header (54 bytes) plus the
    // pixel bytes.
    putLe32(b, 54 + row * height);
    putLe32(b, 0);
    putLe32(b, 54);
    putLe32(b, 40);
    putLe32(b, width);
    putLe32(b, height);
    // One plane and 24 bits per pixel, then no compression and the pixel byte count.
    put16(b, 1, true);
    put16(b, 24, true);
    putLe32(b, 0);
    putLe32(b, row * height);
    // 2835 pixels per metre horizontally and vertically, then zero palette entries.
    putLe32(b, 2835);
    putLe32(b, 2835);
    putLe32(b, 0);
    putLe32(b, 0);
    // Every pixel byte is 0x40, so the row order implied by the positive height does not matter.
    b.append(QByteArray(row * height, '\x40'));
    return b;
}

QByteArray jpegSegment(quint8 code, const QByteArray& payload) {
    QByteArray s;
    s.append('\xFF').append(char(code));
    // The length counts its own two bytes but not the marker: a 17-byte payload gives 00 13.
    put16(s, payload.size() + 2, false);
    return s + payload;
}

QByteArray withSegments(const QByteArray& jpeg, const QList<QByteArray>& segments) {
    QByteArray out = jpeg.left(2);
    for (const QByteArray& s : segments) {
        out += s;
    }
    return out + jpeg.mid(2);
}

QByteArray withSegmentsAfterFrame(const QByteArray& jpeg, const QList<QByteArray>& segments) {
    qsizetype position = 2;
    // Walks the segments from the first marker after FF D8, skipping the two marker bytes plus
    // each big-endian length, and stops just past the first C0, C1 or C2 segment. For example, FF
    // E0 00 10 at position 2 moves the walk to 20.
    while (position + 4 <= jpeg.size()) {
        const auto code = static_cast<quint8>(jpeg[position + 1]);
        position +=
            2 + (static_cast<quint8>(jpeg[position + 2]) << 8 | static_cast<quint8>(jpeg[position + 3]));
        if (code == 0xC0 || code == 0xC1 || code == 0xC2) {
            break;
        }
    }
    QByteArray out = jpeg.left(position);
    for (const QByteArray& s : segments) {
        out += s;
    }
    return out + jpeg.mid(position);
}

// Without an orientation, IFD0 holds only the Make entry.
QByteArray exifSegment(std::optional<int> orientation, bool little) {
    return exifSegmentWith(orientation ? QList<int>{*orientation} : QList<int>{}, QByteArray("Exif\0\0", 6),
                           little);
}

QByteArray exifSegmentWith(const QList<int>& orientations, const QByteArray& prefix, bool little) {
    const QByteArray make("VistaloomCam\0", 13);
    const int entries = 1 + int(orientations.size());
    // The Make string's offset from the TIFF header: 8 header bytes, a 2-byte entry count, 12
    // bytes per entry and a 4-byte next-IFD link. With one orientation there are 2 entries and the
    // string sits at 38.
    const quint32 dataOffset = 8 + 2 + entries * 12 + 4;
    // "II" marks little-endian and "MM" big-endian, followed by the magic 42 and IFD0 at offset 8.
    QByteArray tiff(little ? "II" : "MM");
    put16(tiff, 42, little);
    put32(tiff, 8, little);
    put16(tiff, entries, little);
    // Make (ASCII, stored behind the IFD)
    put16(tiff, 0x010F, little);
    // Type 2 is ASCII; the count of 13 includes the NUL, and since that is more than 4 bytes the
    // field holds an offset.
    put16(tiff, 2, little);
    put32(tiff, make.size(), little);
    put32(tiff, dataOffset, little);
    for (const int orientation : orientations) {
        put16(tiff, 0x0112, little);
        // Type 3 is SHORT with a count of 1; the value fits in the 4-byte field, padded with a
        // zero short.
        put16(tiff, 3, little);
        put32(tiff, 1, little);
        put16(tiff, orientation, little);
        put16(tiff, 0, little);
    }
    // A next-IFD offset of 0 ends the chain.
    put32(tiff, 0, little);
    tiff += make;
    return jpegSegment(0xE1, prefix + tiff);
}

QByteArray iccProfile() {
    ensureVips();
    return toBytes(vips::VImage::profile_load("sRGB"));
}

QByteArray iccSegment(const QByteArray& profile) {
    // "ICC_PROFILE", a NUL, then chunk 1 of 1 chunks: the whole profile travels in this single
    // APP2 segment.
    QByteArray payload("ICC_PROFILE\0\x01\x01", 14);
    return jpegSegment(0xE2, payload + profile);
}

QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    // Waits up to 30 seconds; a failure to start, a timeout or a nonzero exit code all give empty
    // bytes.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return {};
    }
    return p.readAllStandardOutput();
}

QByteArray vipsCrop(const QByteArray& jpeg, int orientation, int x, int y, int width, int height) {
    using vips::VImage;
    ensureVips();
    // copy_memory renders the decoded picture into memory before its orientation tag is
    // overwritten.
    VImage picture = VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "").copy_memory();
    // Replaces any orientation the JPEG holds, so autorot turns the pixels by the given value and
    // the area is cut from the turned picture.
    picture.set(VIPS_META_ORIENTATION, orientation);
    return toBytes(picture.autorot().extract_area(x, y, width, height).pngsave_buffer());
}

double psnr(const QByteArray& a, const QByteArray& b) {
    using vips::VImage;
    ensureVips();
    try {
        const VImage x = VImage::new_from_buffer(a.constData(), size_t(a.size()), "");
        const VImage y = VImage::new_from_buffer(b.constData(), size_t(b.size()), "");
        // Pictures that differ in size or bands give 0.
        if (x.width() != y.width() || x.height() != y.height() || x.bands() != y.bands()) {
            return 0;
        }
        const VImage d = x.cast(VIPS_FORMAT_FLOAT) - y.cast(VIPS_FORMAT_FLOAT);
        const double mse = (d * d).avg();
        // Equal pictures give 99 in place of the infinite value a zero error would produce; a mean
        // squared error of 1 gives 10 * log10(65025), about 48.1 dB.
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    } catch (const vips::VError&) {
        // A decode failure throws; the libvips error buffer is cleared so the message does not
        // carry over into later calls.
        vips_error_clear();
        return 0;
    }
}

} // namespace vl::test
