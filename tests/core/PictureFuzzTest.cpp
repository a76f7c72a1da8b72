#include <random>

#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "core/services/CropService.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Errors.h"
#include "support/HostilePictures.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

// Seeded random damage to small real pictures: the readers must give none or the format error,
// and the sanitizers watch every access on the way. Few rounds, so the run stays short.
constexpr int rounds = 12;

QList<QByteArray> seeds() {
    const QByteArray jpeg = test::encodedPicture(32, 24, "jpg");
    return {
        test::withSegments(jpeg, {test::exifSegment(6), test::iccSegment(test::iccProfile().left(600))}),
        test::encodedPicture(24, 16, "jpg", test::Pattern::Gradient, true),
        test::encodedPicture(16, 16, "png"),
        test::encodedPicture(16, 16, "gif"),
        test::encodedPicture(16, 16, "webp"),
        test::encodedPicture(16, 16, "tif"),
        test::bmpPicture(16, 8),
    };
}

QByteArray mutate(QByteArray bytes, std::mt19937& random) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < edits && !bytes.isEmpty(); ++i) {
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, bytes.size() - 1)(random);
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            bytes[at] = char(random() & 0xFF);
            break;
        case 1: // lengths and sides that point far away
            bytes[at] = '\xFF';
            if (at + 1 < bytes.size()) {
                bytes[at + 1] = '\xFF';
            }
            break;
        case 2:
            bytes[at] = '\0';
            break;
        case 3:
            bytes.truncate(at);
            break;
        default:
            bytes.insert(at, bytes.mid(at, 16));
            break;
        }
    }
    return bytes;
}

TEST(PictureFuzz, SizeReaderNeverFails) {
    test::TempDataDir dir;
    std::mt19937 random(20240601);
    for (const QByteArray& seed : seeds()) {
        for (int i = 0; i < rounds; ++i) {
            const QString path = dir.write(QStringLiteral("fuzz.bin"), mutate(seed, random));
            const auto size = test::wait(ImageSizeReader::tryReadSize(path));
            if (size) {
                EXPECT_GT(size->width, 0);
                EXPECT_GT(size->height, 0);
            }
        }
    }
}

TEST(PictureFuzz, CropGivesJpegOrFormatError) {
    test::TempDataDir dir;
    std::mt19937 random(1109);
    const QString destination = dir.file(QStringLiteral("out.jpg"));
    int cropped = 0;
    for (const QByteArray& seed : seeds()) {
        for (int i = 0; i < rounds; ++i) {
            const QString path = dir.write(QStringLiteral("fuzz.bin"), mutate(seed, random));
            try {
                test::wait(CropService::cropFile(path, destination, CropRect{2, 2, 12, 9}));
                ++cropped;
            } catch (const FormatError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("CropService.cropFile: undecodable image"));
            }
        }
    }
    EXPECT_GT(cropped, 0); // the damage leaves some pictures readable, so both outcomes are seen
}

const QString undecodableText = QStringLiteral("CropService.cropFile: undecodable image");

// Crops the file as the wallpaper would for a 4:3 monitor, on the size the reader gives (or the
// whole picture's when the cut took its header): true when a JPEG was written, false on the
// format error; any other failure fails the test.
bool cropFor43(const QString& source, const QString& destination, const QByteArray& whole) {
    auto size = test::wait(ImageSizeReader::tryReadSize(source));
    if (!size) {
        size = ImageSizeReader::headerSizeOf(whole);
    }
    const double w = size ? size->width : 16, h = size ? size->height : 16;
    try {
        test::wait(
            CropService::cropFile(source, destination, CropService::rect(4.0 / 3.0, w / 2, h / 2, w, h)));
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), undecodableText);
        return false;
    }
    EXPECT_TRUE(test::readFile(destination).startsWith("\xFF\xD8\xFF"));
    return true;
}

// A picture cut at each eighth of its length, as a webcam that stops sending leaves it. Where
// the cut lies in the rows the crop keeps, the crop fails with the format error and the old crop
// stays; the JPEG crops are large enough that the encoder's output has grown several times when
// the decoder runs dry.
TEST(PictureFuzz, CutPicturesFailTheCropAndKeepTheOldOne) {
    const QByteArray jpeg = test::encodedPicture(480, 320, "jpg", test::Pattern::Noise);
    const struct {
        const char* name;
        QByteArray picture;
        bool alwaysFails; // else a cut may still decode (a format that keeps what arrived)
    } rows[] = {
        {"JPEG", jpeg, true},
        {"JPEG turned by its EXIF", test::withSegments(jpeg, {test::exifSegment(6)}), true},
        {"progressive JPEG", test::encodedPicture(480, 320, "jpg", test::Pattern::Noise, true), true},
        {"PNG", test::encodedPicture(120, 80, "png", test::Pattern::Noise), true},
        {"BMP", test::bmpPicture(60, 40), true},
        {"GIF", test::encodedPicture(120, 80, "gif", test::Pattern::Noise), false},
        {"WebP", test::encodedPicture(120, 80, "webp", test::Pattern::Noise), false},
        {"TIFF", test::encodedPicture(120, 80, "tif", test::Pattern::Noise), false},
    };
    test::TempDataDir dir;
    const QString destination = dir.file(QStringLiteral("cropped.jpg"));
    for (const auto& row : rows) {
        for (int eighth = 0; eighth < 8; ++eighth) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(eighth) + "/8");
            const QString source =
                dir.write(QStringLiteral("cut.bin"), row.picture.left(row.picture.size() * eighth / 8));
            dir.write(QStringLiteral("local/vistaloom/cropped.jpg"), "previous");
            const bool written = cropFor43(source, destination, row.picture);
            if (row.alwaysFails) {
                EXPECT_FALSE(written);
            }
            if (!written) {
                EXPECT_EQ(test::readFile(destination), "previous");
            }
        }
    }
}

// Damage below the rows a crop keeps is never decoded, so that crop still succeeds; the same
// picture cropped lower fails.
TEST(PictureFuzz, CutBelowTheKeptRowsStillCrops) {
    const QByteArray jpeg = test::encodedPicture(480, 320, "jpg", test::Pattern::Noise);
    test::TempDataDir dir;
    const QString source = dir.write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() * 7 / 8));
    const QString destination = dir.file(QStringLiteral("cropped.jpg"));
    test::wait(CropService::cropFile(source, destination, CropRect{0, 0, 480, 160}));
    EXPECT_EQ(ImageSizeReader::headerSizeOf(test::readFile(destination)), (DisplaySize{480, 160}));
    try {
        test::wait(CropService::cropFile(source, destination, CropRect{0, 160, 480, 160}));
        ADD_FAILURE() << "a crop through the cut succeeded";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), undecodableText);
    }
}

// Bytes flipped in the scan of a large JPEG: the crop gives a JPEG (the damage decodes as other
// pixels) or the format error, whole or cut, and the sanitizers watch every access.
TEST(PictureFuzz, FlippedScanBytesGiveAJpegOrTheFormatError) {
    const QByteArray jpeg = test::encodedPicture(480, 320, "jpg", test::Pattern::Noise);
    const qsizetype scan = jpeg.indexOf("\xFF\xDA") + 16;
    ASSERT_GT(scan, 16);
    test::TempDataDir dir;
    const QString destination = dir.file(QStringLiteral("cropped.jpg"));
    std::mt19937 random(22);
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        QByteArray damaged = jpeg;
        for (int flips = 0; flips < 1 + i % 4; ++flips) {
            const qsizetype at = std::uniform_int_distribution<qsizetype>(scan, jpeg.size() - 3)(random);
            damaged[at] = char(damaged[at] ^ (1 << (random() % 8)));
        }
        if (i % 2 == 1) {
            damaged.truncate(damaged.size() * 3 / 4);
        }
        const QString source = dir.write(QStringLiteral("flipped.jpg"), damaged);
        failed += cropFor43(source, destination, jpeg) ? 0 : 1;
    }
    EXPECT_GE(failed, rounds / 2); // at least every cut one
}

// Tiny files that declare pictures far larger than they hold: the crop refuses them at once
// instead of allocating and filling the declared picture.
TEST(PictureFuzz, DeclaredSizesTheFileCannotHoldFailTheCrop) {
    const struct {
        const char* name;
        QByteArray picture;
    } rows[] = {
        {"BMP of 4 x 4,194,306 in 76 bytes", test::bmpDeclaring(4, 4194306)},
        {"BMP of 3000 x 3000 in 76 bytes", test::bmpDeclaring(3000, 3000)},
        {"BMP of 3000 x 3000 top-down", test::bmpDeclaring(3000, -3000)},
        {"JPEG of 9000 x 9000 in 286 bytes", test::jpegDeclaring(9000, 9000)},
        {"PNG of 9000 x 9000", test::pngDeclaring(9000, 9000, 1 << 20)},
    };
    test::TempDataDir dir;
    const QString destination = dir.write(QStringLiteral("local/vistaloom/cropped.jpg"), "previous");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString source = dir.write(QStringLiteral("declared.bin"), row.picture);
        try {
            test::wait(CropService::cropFile(source, destination, CropRect{0, 0, 100, 100}));
            ADD_FAILURE() << "cropped";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), undecodableText);
        }
        EXPECT_EQ(test::readFile(destination), "previous");
    }
}

} // namespace
} // namespace vl
