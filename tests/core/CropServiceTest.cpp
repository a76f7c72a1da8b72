/*
 * Checks CropService in two halves: the static rect rule, which fits a rectangle of a given aspect
 * around a centre inside a picture, and cropFile, an awaited job that decodes a source, turns it
 * by its EXIF orientation, cuts the rectangle and writes a JPEG. The rule tests call rect directly
 * and compare the result with CropRect::isFullFrame. The file tests write inputs into a
 * TempDataDir, wait on cropFile, then inspect the output with the external exiftool and identify
 * programs. Failed crops must throw FormatError or IoError and leave any existing destination
 * untouched.
 */
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "core/services/CropService.h"
#include "core/utils/ImageDecoder.h"
#include "support/Errors.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

// One row of the rule table: the aspect and centre passed to rect, the picture width w and height
// h, the rectangle rect must return, and whether that rectangle counts as the whole picture.
struct RuleCase {
    const char* name;
    double aspect, cx, cy, w, h;
    CropRect expected;
    bool fullFrame;
};

TEST(CropService, RuleTable) {
    const double fourThirds = 4.0 / 3.0, wide = 16.0 / 9.0;
    const double inf = std::numeric_limits<double>::infinity();
    // Worked rows: 4:3 on 1920 x 1080 keeps the full height, so the width is 1080 * 4 / 3 = 1440
    // and a centred x is 960 - 720 = 240; at the right edge x is held at 1920 - 1440 = 480. 16:9
    // on 1280 x 1024 keeps the width, so the height is 1280 * 9 / 16 = 720 and y = 512 - 360 =
    // 152. Aspect 0 and infinity shrink one side to a single pixel rather than to zero.
    const QList<RuleCase> cases = {
        {"16:9 on 16:9", wide, 960, 540, 1920, 1080, {0, 0, 1920, 1080}, true},
        {"4:3 centred", fourThirds, 960, 540, 1920, 1080, {240, 0, 1440, 1080}, false},
        {"4:3 at the left edge", fourThirds, 0, 540, 1920, 1080, {0, 0, 1440, 1080}, false},
        {"4:3 at the right edge", fourThirds, 1920, 540, 1920, 1080, {480, 0, 1440, 1080}, false},
        {"16:9 on 5:4", wide, 640, 512, 1280, 1024, {0, 152, 1280, 720}, false},
        {"one column too wide, centred", wide, 960.5, 540, 1921, 1080, {1, 0, 1920, 1080}, false},
        {"one column too wide, left of centre", wide, 0.4 * 1921, 540, 1921, 1080, {0, 0, 1920, 1080}, true},
        {"centre outside the picture", fourThirds, -5000, 9000, 1920, 1080, {0, 0, 1440, 1080}, false},
        {"NaN centre goes to the far edge",
         fourThirds,
         std::nan(""),
         540,
         1920,
         1080,
         {480, 0, 1440, 1080},
         false},
        {"aspect 0", 0, 960, 540, 1920, 1080, {960, 0, 1, 1080}, false},
        {"infinite aspect", inf, 960, 540, 1920, 1080, {0, 540, 1920, 1}, false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CropRect r = CropService::rect(c.aspect, c.cx, c.cy, c.w, c.h);
        // Streams the returned rectangle so a mismatch shows its numbers, not only that the two
        // CropRects compared unequal.
        EXPECT_EQ(r, c.expected) << r.x << "," << r.y << "," << r.width << "," << r.height;
        // The full-frame flag is checked for every row, including the cases where the rectangle is
        // one column narrower than the picture.
        EXPECT_EQ(r.isFullFrame(c.w, c.h), c.fullFrame);
    }
}

// isFullFrame accepts a rectangle at the origin that is up to one pixel short in each direction,
// but not one offset by a pixel, nor one two pixels short.
TEST(CropService, FullFrameTolerance) {
    EXPECT_TRUE((CropRect{0, 0, 1919, 1079}).isFullFrame(1920, 1080));
    EXPECT_FALSE((CropRect{1, 0, 1919, 1079}).isFullFrame(1920, 1080));
    EXPECT_FALSE((CropRect{0, 0, 1918, 1080}).isFullFrame(1920, 1080));
}

// A NaN aspect raises domain_error, while a picture width of 0.4 raises invalid_argument, so
// callers can tell a bad ratio from a bad size.
TEST(CropService, RuleFailures) {
    EXPECT_THROW(CropService::rect(std::nan(""), 1, 1, 100, 100), std::domain_error);
    EXPECT_THROW(CropService::rect(1, 0, 0, 0.4, 100), std::invalid_argument);
}

// Pictures whose shape is the monitor's, of many sizes: rounding must never fail the rule.
TEST(CropService, EqualAspectNeverFails) {
    // A fixed seed keeps the random centres, and so any failing size, the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Widths step by 7 from 1 to 3998 and are crossed with heights from 1 to 3001, including
    // common screen heights, so both odd ratios and tiny pictures occur.
    for (int w = 1; w <= 4000; w += 7) {
        for (int h : {1, 3, 9, 17, 480, 1079, 1080, 2160, 3001}) {
            const double aspect = double(w) / h;
            const CropRect r = CropService::rect(aspect, unit(random) * w, unit(random) * h, w, h);
            ASSERT_TRUE(r.isFullFrame(w, h)) << w << "x" << h;
            // Besides counting as full frame, the rectangle must never run past the right or
            // bottom edge.
            ASSERT_LE(r.x + r.width, w) << w << "x" << h;
            ASSERT_LE(r.y + r.height, h) << w << "x" << h;
        }
    }
}

// exiftool -j prints a JSON array with one object per file, and -G1 prefixes each tag with its
// group, giving keys such as "IFD0:Make".
QJsonObject exifOf(const QString& path) {
    const QByteArray out =
        test::runTool(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-G1"), path});
    return QJsonDocument::fromJson(out).array().at(0).toObject();
}

// Returns identify's formatted output without the trailing newline, so tests can compare it with a
// plain string.
QByteArray identify(const QString& format, const QString& path) {
    return test::runTool(QStringLiteral("identify"), {QStringLiteral("-format"), format, path}).trimmed();
}

// The source carries EXIF and an ICC profile; the crop must keep the camera make and the exact
// profile bytes, drop the orientation tag, and write a baseline JFIF JPEG at quality 90 with 1x1
// sampling on all three components.
TEST(CropService, CropFileWritesJpegWithMetadata) {
    test::TempDataDir dir;
    const QByteArray profile = test::iccProfile();
    const QString source = dir.write(QStringLiteral("src.jpg"),
                                     test::withSegments(test::encodedPicture(160, 90, "jpg"),
                                                        {test::exifSegment(1), test::iccSegment(profile)}));
    // The destination sits in a folder that does not exist yet, so cropFile must create it.
    const QString destination = dir.file(QStringLiteral("sub/vistaloom-cropped.jpg"));

    // The rectangle ends at x = 40 + 120 = 160, exactly the source width.
    test::wait(CropService::cropFile(source, destination, CropRect{40, 0, 120, 90}));

    const QJsonObject tags = exifOf(destination);
    EXPECT_EQ(tags.value("IFD0:Make").toString(), QStringLiteral("VistaloomCam"));
    EXPECT_FALSE(tags.contains("IFD0:Orientation"));
    EXPECT_TRUE(tags.contains("JFIF:JFIFVersion"));
    EXPECT_EQ(tags.value("File:EncodingProcess").toString(), QStringLiteral("Baseline DCT, Huffman coding"));
    const QByteArray icc = test::runTool(QStringLiteral("exiftool"), {"-b", "-ICC_Profile", destination});
    EXPECT_EQ(icc, profile);
    EXPECT_EQ(identify("%m %w %h %Q %[jpeg:sampling-factor]", destination), "JPEG 120 90 90 1x1,1x1,1x1");
}

TEST(CropService, TurnsBeforeCuttingAndCutsAtTheEdge) {
    test::TempDataDir dir;
    // Stored 80 x 40, left half red and right half blue; orientation 6 shows it 40 x 80 with red
    // on top.
    const QString source =
        dir.write(QStringLiteral("turned.jpg"),
                  test::withSegments(test::encodedPicture(80, 40, "jpg", test::Pattern::LeftRedRightBlue),
                                     {test::exifSegment(6)}));
    const QString top = dir.file(QStringLiteral("top.jpg"));
    const QString bottom = dir.file(QStringLiteral("bottom.jpg"));

    // After the turn the picture is 40 x 80 with red on top, so rows 0 to 29 lie wholly in the red
    // half.
    test::wait(CropService::cropFile(source, top, CropRect{0, 0, 40, 30}));
    // One pixel past the bottom edge, as the rule can give: cut at the edge.
    test::wait(CropService::cropFile(source, bottom, CropRect{0, 50, 40, 31}));

    // The bottom crop asked for rows 50 to 80 of an 80-row picture, so it comes out 30 rows high
    // and all blue, while the top one is all red.
    EXPECT_EQ(identify("%w %h %[fx:mean.r>0.9] %[fx:mean.b<0.1]", top), "40 30 1 1");
    EXPECT_EQ(identify("%w %h %[fx:mean.r<0.1] %[fx:mean.b>0.9]", bottom), "40 30 1 1");
    EXPECT_FALSE(exifOf(top).contains("IFD0:Orientation"));
    EXPECT_EQ(exifOf(top).value("IFD0:Make").toString(), QStringLiteral("VistaloomCam"));
}

// Every input format is re-encoded as the same kind of JPEG the metadata test expects, whatever
// format it arrived in.
TEST(CropService, OtherFormatsGiveJpeg) {
    test::TempDataDir dir;
    const QList<QPair<const char*, QByteArray>> sources = {
        {"png", test::encodedPicture(50, 30, "png")},
        {"gif", test::encodedPicture(50, 30, "gif")},
        {"webp", test::encodedPicture(50, 30, "webp")},
        {"tif", test::encodedPicture(50, 30, "tif")},
        {"bmp", test::bmpPicture(50, 30)},
    };
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        // The name says .jpg; only the content counts.
        const QString source = dir.write(QStringLiteral("source.jpg"), bytes);
        const QString destination = dir.file(QStringLiteral("out.jpg"));
        test::wait(CropService::cropFile(source, destination, CropRect{10, 5, 30, 20}));
        EXPECT_EQ(identify("%m %w %h %Q %[jpeg:sampling-factor]", destination), "JPEG 30 20 90 1x1,1x1,1x1");
        EXPECT_TRUE(exifOf(destination).contains("JFIF:JFIFVersion"));
    }
}

// Each malformed source must fail with the same printed FormatError and leave the earlier
// destination content in place; a source that does not exist fails with IoError instead.
TEST(CropService, BadInputIsUndecodableAndWritesNothing) {
    test::TempDataDir dir;
    const QByteArray jpeg = test::encodedPicture(64, 48, "jpg");
    QByteArray huge =
        jpeg.left(2) + test::jpegSegment(0xC0, QByteArray("\x08\x75\x30\x75\x30\x03\x01\x11\x00\x02\x11"
                                                          "\x01\x03\x11\x01",
                                                          15));
    // Pads the built header with zero bytes up to the 100 bytes named in its case.
    huge += QByteArray(100 - huge.size(), '\0');
    QByteArray zeroSide = test::encodedPicture(20, 20, "png");
    zeroSide.replace(16, 4, QByteArray(4, '\0'));
    const QList<QPair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"foreign", QByteArray("hello, this is not a picture at all")},
        {"truncated JPEG", jpeg.left(jpeg.size() / 2)},
        {"30000 x 30000 in 100 bytes", huge},
        {"PNG with a 0 side", zeroSide},
        {"fill bytes without end", QByteArray("\xFF\xD8") + QByteArray(5000, '\xFF')},
    };
    // The destination already holds "previous", so any partial write by a failing crop would show
    // in the check inside the loop.
    const QString destination = dir.write(QStringLiteral("local/vistaloom/out.jpg"), "previous");
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const QString source = dir.write(QStringLiteral("bad.jpg"), bytes);
        try {
            test::wait(CropService::cropFile(source, destination, CropRect{0, 0, 10, 10}));
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.printed(),
                      QStringLiteral("FormatException: CropService.cropFile: undecodable image"));
        }
        EXPECT_EQ(test::readFile(destination), "previous");
    }
    // A default CropRect is enough here, since the source file does not exist.
    EXPECT_THROW(test::wait(CropService::cropFile(dir.file("missing.jpg"), destination, CropRect{})),
                 IoError);
}

// A progressive 160 x 120 JPEG cut inside its fourth scan, with a byte flipped in three of its
// Huffman tables. With a worker thread per core, libvips 8.14 aborted the process on it now and
// then (vips_worker_allocate's "!pool->stop" assertion): in about one run of four of 3,000 crops
// and size decodes. With the single worker we set, each of them simply fails.
TEST(CropService, DamagedProgressiveJpegNeverEndsTheProcess) {
    test::TempDataDir dir;
    const QString source = QStringLiteral(VL_TEST_DATA_DIR "/damaged-progressive.jpg");
    ASSERT_TRUE(QFile::exists(source));
    const QString destination = dir.write(QStringLiteral("local/vistaloom/out.jpg"), "previous");
    const QByteArray bytes = test::readFile(source);
    int undecodable = 0;
    int sizeless = 0;
    // Counts failures over 2000 rounds instead of stopping at the first, so the totals prove every
    // crop and every size decode failed.
    for (int i = 0; i < 2000; ++i) {
        try {
            test::wait(CropService::cropFile(source, destination, CropRect{1, 1, 40, 30}));
        } catch (const FormatError&) {
            ++undecodable;
        }
        // The size reader's decode when the header gives no size.
        sizeless += decodedSize(bytes) ? 0 : 1;
    }
    EXPECT_EQ(undecodable, 2000);
    EXPECT_EQ(sizeless, 2000);
    // The destination stays unchanged across all 2000 failed crops.
    EXPECT_EQ(test::readFile(destination), "previous");
}

TEST(CropService, OnePixelPicture) {
    test::TempDataDir dir;
    const QString source = dir.write(QStringLiteral("one.png"), test::encodedPicture(1, 1, "png"));
    // On a 1 x 1 picture a 16:9 rectangle cannot shrink below one pixel, so the crop keeps the
    // single pixel.
    const CropRect r = CropService::rect(16.0 / 9.0, 0.5, 0.5, 1, 1);
    test::wait(CropService::cropFile(source, dir.file("out.jpg"), r));
    EXPECT_EQ(identify("%w %h", dir.file("out.jpg")), "1 1");
}

} // namespace
} // namespace vl
