#include <random>

#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "core/services/CropService.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Errors.h"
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

} // namespace
} // namespace vl
