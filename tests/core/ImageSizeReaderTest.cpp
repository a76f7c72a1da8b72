/*
 * Checks the picture size reader two ways on the same bytes: the header-only reader, reached
 * through a small probe struct, and the full tryReadSize. A table of cases is built from real
 * encoded pictures, hand-made JPEG and PNG headers, and damaged or foreign bytes. Each case is
 * written in turn to one temporary file, and both readers' results are compared with that case's
 * expected pair. The cases expect a header size only for JPEG and PNG bytes, while GIF, WebP, TIFF
 * and BMP get their size from tryReadSize alone. Further tests cover a missing file and
 * DisplaySize's equality, hashing and text form.
 */
#include <optional>

#include <QHash>

#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "core/utils/ImageSizeReader.h"
#include "support/HostilePictures.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {

// Hands the header-only reader to the tests; the returned coroutine task is not awaited here, so
// callers must wait on it.
struct ImageSizeReaderProbe {
    static QCoro::Task<std::optional<DisplaySize>> header(QString path) {
        return ImageSizeReader::_readHeaderSize(std::move(path));
    }
};

namespace {

using test::jpegSegment;
using Size = std::optional<DisplaySize>;

// FF D8, the segments, and padding so the walk's end bound is not what stops it.
QByteArray jpegStub(const QList<QByteArray>& parts) {
    // The start-of-image marker, then the given segments back to back with no scan data behind
    // them.
    QByteArray b("\xFF\xD8");
    for (const QByteArray& p : parts) {
        b += p;
    }
    return b + QByteArray(16, '\0');
}

// A frame header segment under the given marker code: precision 8, then the big-endian height
// before the width, as the file stores them. Width 640 and height 480 give the bytes 01 E0 02 80.
QByteArray frame(quint8 code, int width, int height) {
    QByteArray payload;
    payload.append('\x08');
    payload.append(char(height >> 8)).append(char(height & 0xFF));
    payload.append(char(width >> 8)).append(char(width & 0xFF));
    // The component count 3, then an id, a sampling byte and a table byte for each of the three
    // components.
    payload.append(QByteArray("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10));
    return jpegSegment(code, payload);
}

// The PNG signature, the IHDR length 13 and its type, then the big-endian width and height; 4000
// becomes 00 00 0F A0.
QByteArray pngHeader(quint32 width, quint32 height) {
    QByteArray b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (quint32 v : {width, height}) {
        b.append(char(v >> 24))
            .append(char(v >> 16 & 0xFF))
            .append(char(v >> 8 & 0xFF))
            .append(char(v & 0xFF));
    }
    // Bit depth 8, colour type 2, then zero compression, filter and interlace; the eight zero
    // bytes leave the CRC zero, and the expected sizes below still hold with it.
    return b + QByteArray("\x08\x02\0\0\0", 5) + QByteArray(8, '\0');
}

// The two expectations are kept apart because the GIF, WebP, TIFF and BMP rows expect none from
// the header path but a size from tryReadSize.
struct SizeCase {
    const char* name;
    QByteArray bytes;
    Size header; // what the header alone gives
    Size size;   // what tryReadSize gives
};

TEST(ImageSizeReader, GivesTheDisplayedSize) {
    const QByteArray jpeg = test::encodedPicture(64, 48, "jpg");
    const QByteArray withMetadata =
        test::withSegments(jpeg, {test::exifSegment(1), test::iccSegment(test::iccProfile())});
    // Orientations 6 and 8 swap the sides, so the 64 x 48 JPEG is then expected as 48 x 64.
    const DisplaySize wide{64, 48}, tall{48, 64};
    const QByteArray garbage(200, '\x5A');
    const QByteArray bmp = test::bmpPicture(24, 16);
    QByteArray damagedGif = test::encodedPicture(120, 80, "gif", test::Pattern::Noise);
    // Inverts 40 bytes from the middle of a noise GIF onwards and leaves the start of the file
    // untouched.
    for (qsizetype i = damagedGif.size() / 2; i < damagedGif.size() / 2 + 40; ++i) {
        damagedGif[i] = char(damagedGif[i] ^ 0xFF);
    }

    // The rows expecting none cover frames coded C4 and CD, a zero side, segment lengths that
    // overrun the file or are below the 2 bytes the length field itself takes, endless fill bytes,
    // truncation to 23 bytes and foreign data. A 30000 x 30000 size declared in a tiny file is
    // still reported, since only the header is read.
    const QList<SizeCase> cases = {
        {"baseline with EXIF and ICC first", withMetadata, wide, wide},
        {"progressive", test::encodedPicture(64, 48, "jpg", test::Pattern::Gradient, true), wide, wide},
        {"orientation 6 turns the sides", test::withSegments(jpeg, {test::exifSegment(6)}), tall, tall},
        {"orientation 8, little-endian EXIF", test::withSegments(jpeg, {test::exifSegment(8, true)}), tall,
         tall},
        {"orientation 3 keeps the sides", test::withSegments(jpeg, {test::exifSegment(3)}), wide, wide},
        {"header alone, no picture data", jpegStub({frame(0xC0, 640, 480)}) + garbage, DisplaySize{640, 480},
         DisplaySize{640, 480}},
        {"header alone with orientation 6", jpegStub({test::exifSegment(6), frame(0xC1, 640, 480)}),
         DisplaySize{480, 640}, DisplaySize{480, 640}},
        {"fill bytes before a marker", jpegStub({QByteArray("\xFF\xFF\xFF"), frame(0xC2, 300, 200)}),
         DisplaySize{300, 200}, DisplaySize{300, 200}},
        {"restart markers carry no length", jpegStub({QByteArray("\xFF\xD0\xFF\xD7"), frame(0xCB, 7, 9)}),
         DisplaySize{7, 9}, DisplaySize{7, 9}},
        {"only C4 and CD frames", jpegStub({frame(0xC4, 640, 480), frame(0xCD, 640, 480)}), {}, {}},
        {"height 0", jpegStub({frame(0xC0, 640, 0)}), {}, {}},
        {"segment length past the end", jpegStub({QByteArray("\xFF\xE1\xFF\xF0")}), {}, {}},
        {"segment length below 2", jpegStub({QByteArray("\xFF\xE1\x00\x01")}), {}, {}},
        {"fill bytes without end", QByteArray("\xFF\xD8") + QByteArray(4000, '\xFF'), {}, {}},
        {"no marker after the start", QByteArray("\xFF\xD8") + garbage, {}, {}},
        {"huge picture declared in a tiny file", jpegStub({frame(0xC0, 30000, 30000)}),
         DisplaySize{30000, 30000}, DisplaySize{30000, 30000}},
        {"PNG", test::encodedPicture(33, 17, "png"), DisplaySize{33, 17}, DisplaySize{33, 17}},
        {"PNG header alone", pngHeader(4000, 3000), DisplaySize{4000, 3000}, DisplaySize{4000, 3000}},
        {"PNG with width 0", pngHeader(0, 3000), {}, {}},
        {"23 bytes", jpegStub({frame(0xC0, 640, 480)}).left(23), {}, {}},
        {"empty", QByteArray(), {}, {}},
        {"GIF", test::encodedPicture(21, 13, "gif"), {}, DisplaySize{21, 13}},
        {"WebP", test::encodedPicture(22, 14, "webp"), {}, DisplaySize{22, 14}},
        {"TIFF", test::encodedPicture(23, 15, "tif"), {}, DisplaySize{23, 15}},
        {"BMP", test::bmpPicture(24, 16), {}, DisplaySize{24, 16}},
        // The codec's header gives the size; the pixels are the crop's business.
        {"GIF with damaged pixels", damagedGif, {}, DisplaySize{120, 80}},
        {"BMP cut in half", bmp.left(bmp.size() / 2), {}, DisplaySize{24, 16}},
        {"BMP of 4 x 4,194,306 in 76 bytes", test::bmpDeclaring(4, 4194306), {}, DisplaySize{4, 4194306}},
        {"foreign bytes", garbage, {}, {}},
    };

    test::TempDataDir dir;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file name, so each read sees only that case's bytes.
        const QString path = dir.write(QStringLiteral("pic.bin"), c.bytes);
        // Both readers are coroutines; test::wait runs each one to completion before the
        // comparison.
        EXPECT_EQ(test::wait(ImageSizeReaderProbe::header(path)), c.header);
        EXPECT_EQ(test::wait(ImageSizeReader::tryReadSize(path)), c.size);
    }
}

TEST(ImageSizeReader, MissingFileGivesNone) {
    test::TempDataDir dir;
    // A file that does not exist gives none from both readers instead of an exception.
    EXPECT_EQ(test::wait(ImageSizeReader::tryReadSize(dir.file("missing.jpg"))), std::nullopt);
    EXPECT_EQ(test::wait(ImageSizeReaderProbe::header(dir.file("missing.jpg"))), std::nullopt);
}

TEST(DisplaySize, ValueSemantics) {
    const DisplaySize hd{1920, 1080};
    EXPECT_EQ(hd, (DisplaySize{1920, 1080}));
    EXPECT_NE(hd, (DisplaySize{1080, 1920}));
    EXPECT_EQ(qHash(hd), qHash(DisplaySize{1920, 1080}));
    // The sides are floating values, and NaN never equals itself, so two sizes with a NaN side
    // compare unequal.
    EXPECT_NE((DisplaySize{std::nan(""), 1}), (DisplaySize{std::nan(""), 1}));
    // The text form drops the fractions instead of rounding: 1920.7 gives 1920.
    EXPECT_EQ((DisplaySize{1920.7, 1080.2}).toString(), QStringLiteral("1920x1080"));
    // A negative side of -0.5 also prints as 0.
    EXPECT_EQ((DisplaySize{-0.5, 0}).toString(), QStringLiteral("0x0"));
}

} // namespace
} // namespace vl
