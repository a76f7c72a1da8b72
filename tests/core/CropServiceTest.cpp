#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "core/utils/Exif.h"
#include "core/utils/ImageDecoder.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Errors.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

struct RuleCase {
    const char* name;
    double aspect, cx, cy, w, h;
    CropRect expected;
    bool fullFrame;
};

TEST(CropService, RuleTable) {
    const double fourThirds = 4.0 / 3.0, wide = 16.0 / 9.0;
    const double inf = std::numeric_limits<double>::infinity();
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
        EXPECT_EQ(r, c.expected) << r.x << "," << r.y << "," << r.width << "," << r.height;
        EXPECT_EQ(r.isFullFrame(c.w, c.h), c.fullFrame);
    }
}

TEST(CropService, FullFrameTolerance) {
    EXPECT_TRUE((CropRect{0, 0, 1919, 1079}).isFullFrame(1920, 1080));
    EXPECT_FALSE((CropRect{1, 0, 1919, 1079}).isFullFrame(1920, 1080));
    EXPECT_FALSE((CropRect{0, 0, 1918, 1080}).isFullFrame(1920, 1080));
}

TEST(CropService, RuleFailures) {
    EXPECT_THROW(CropService::rect(std::nan(""), 1, 1, 100, 100), std::domain_error);
    EXPECT_THROW(CropService::rect(1, 0, 0, 0.4, 100), std::invalid_argument);
}

// Pictures whose shape is the monitor's, of many sizes: rounding must never fail the rule.
TEST(CropService, EqualAspectNeverFails) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int w = 1; w <= 4000; w += 7) {
        for (int h : {1, 3, 9, 17, 480, 1079, 1080, 2160, 3001}) {
            const double aspect = double(w) / h;
            const CropRect r = CropService::rect(aspect, unit(random) * w, unit(random) * h, w, h);
            ASSERT_TRUE(r.isFullFrame(w, h)) << w << "x" << h;
            ASSERT_LE(r.x + r.width, w) << w << "x" << h;
            ASSERT_LE(r.y + r.height, h) << w << "x" << h;
        }
    }
}

QJsonObject exifOf(const QString& path) {
    const QByteArray out =
        test::runTool(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-G1"), path});
    return QJsonDocument::fromJson(out).array().at(0).toObject();
}

QByteArray identify(const QString& format, const QString& path) {
    return test::runTool(QStringLiteral("identify"), {QStringLiteral("-format"), format, path}).trimmed();
}

TEST(CropService, CropFileWritesJpegWithMetadata) {
    test::TempDataDir dir;
    const QByteArray profile = test::iccProfile();
    const QString source = dir.write(QStringLiteral("src.jpg"),
                                     test::withSegments(test::encodedPicture(160, 90, "jpg"),
                                                        {test::exifSegment(1), test::iccSegment(profile)}));
    const QString destination = dir.file(QStringLiteral("sub/vistaloom-cropped.jpg"));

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

    test::wait(CropService::cropFile(source, top, CropRect{0, 0, 40, 30}));
    // One pixel past the bottom edge, as the rule can give: cut at the edge.
    test::wait(CropService::cropFile(source, bottom, CropRect{0, 50, 40, 31}));

    EXPECT_EQ(identify("%w %h %[fx:mean.r>0.9] %[fx:mean.b<0.1]", top), "40 30 1 1");
    EXPECT_EQ(identify("%w %h %[fx:mean.r<0.1] %[fx:mean.b>0.9]", bottom), "40 30 1 1");
    EXPECT_FALSE(exifOf(top).contains("IFD0:Orientation"));
    EXPECT_EQ(exifOf(top).value("IFD0:Make").toString(), QStringLiteral("VistaloomCam"));
}

// ImageMagick's names of the eight EXIF orientations, for -orient.
QString orientationName(int orientation) {
    static const char* names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                  "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    return QString::fromLatin1(names[orientation - 1]);
}

// exiftool's reading of the orientation; a value that is not one of the eight is no turn.
int exiftoolOrientation(const QString& path) {
    const QByteArray out =
        test::runTool(QStringLiteral("exiftool"),
                      {QStringLiteral("-n"), QStringLiteral("-s3"), QStringLiteral("-Orientation"), path});
    const int value = out.split('\n').value(0).trimmed().toInt();
    return value >= 1 && value <= 8 ? value : 1;
}

// ImageMagick's crop of the source turned by the given orientation, as a lossless PNG.
QByteArray referenceCrop(const QString& source, int orientation, const CropRect& r) {
    return test::runTool(QStringLiteral("convert"),
                         {source, QStringLiteral("-orient"), orientationName(orientation),
                          QStringLiteral("-auto-orient"), QStringLiteral("+repage"), QStringLiteral("-crop"),
                          QStringLiteral("%1x%2+%3+%4").arg(r.width).arg(r.height).arg(r.x).arg(r.y),
                          QStringLiteral("+repage"), QStringLiteral("png:-")});
}

struct LayoutCase {
    const char* name;
    QList<QByteArray> beforeFrame, afterFrame;
    int orientation; // what exiftool reads
};

// Wherever the EXIF block sits and however many there are, the size the reader reports is the
// picture the crop cuts from, turned as exiftool reads the file.
TEST(CropService, OrientationAgreesForEveryApp1Layout) {
    using test::exifSegment;
    using test::exifSegmentWith;
    const QByteArray exif01("Exif\0\1", 6);
    const QByteArray xmp =
        test::jpegSegment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 40));
    const QByteArray damaged =
        test::jpegSegment(0xE1, QByteArray("Exif\0\0MM\0\x2a\xff\xff\xff\xff\0\0", 16));
    const QList<LayoutCase> cases = {
        {"none", {}, {}, 1},
        {"6 before the frame header", {exifSegment(6)}, {}, 6},
        {"6 after the frame header", {}, {exifSegment(6)}, 6},
        {"Exif\\0\\1 without orientation, then 6", {exifSegmentWith({}, exif01), exifSegment(6)}, {}, 6},
        {"Exif\\0\\1 with 8, then 1", {exifSegmentWith({8}, exif01), exifSegment(1)}, {}, 8},
        {"XMP first, then 8", {xmp, exifSegment(8)}, {}, 8},
        {"none, then 5", {exifSegment(std::nullopt), exifSegment(5)}, {}, 5},
        {"1, then 6", {exifSegment(1), exifSegment(6)}, {}, 1},
        {"6, then 1", {exifSegment(6), exifSegment(1)}, {}, 6},
        {"1 before and 6 after the frame header", {exifSegment(1)}, {exifSegment(6)}, 1},
        {"IFD0 holding 7, then 1", {exifSegmentWith({7, 1})}, {}, 7},
        {"IFD0 holding 1, then 6", {exifSegmentWith({1, 6})}, {}, 1},
        {"damaged TIFF header, then 6", {damaged, exifSegment(6)}, {}, 6},
        {"little-endian 3 after the frame header", {}, {exifSegment(3, true)}, 3},
        {"2 mirrors", {exifSegment(2)}, {}, 2},
        {"4 mirrors upside down", {}, {exifSegment(4, true)}, 4},
        {"9 is no turn, and hides a later 6", {exifSegment(9), exifSegment(6)}, {}, 1},
    };
    test::TempDataDir dir;
    const QByteArray plain = test::jpegPicture(40, 24, test::Pattern::Ramp, "4:2:0");
    ASSERT_FALSE(plain.isEmpty());
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source =
            dir.write(QStringLiteral("layout.jpg"),
                      test::withSegmentsAfterFrame(test::withSegments(plain, c.beforeFrame), c.afterFrame));
        ASSERT_EQ(exiftoolOrientation(source), c.orientation);

        const auto size = test::wait(ImageSizeReader::tryReadSize(source));
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, (swapsSides(c.orientation) ? DisplaySize{24, 40} : DisplaySize{40, 24}));
        const CropRect r =
            CropService::rect(16.0 / 9.0, 0.3 * size->width, 0.6 * size->height, size->width, size->height);
        const QString destination = dir.file(QStringLiteral("out.jpg"));
        test::wait(CropService::cropFile(source, destination, r));

        // The rule may reach one pixel past an edge; the crop stops there.
        const CropRect fitted{r.x, r.y, std::min<std::int64_t>(r.width, std::int64_t(size->width) - r.x),
                              std::min<std::int64_t>(r.height, std::int64_t(size->height) - r.y)};
        EXPECT_EQ(identify("%w %h", destination),
                  QStringLiteral("%1 %2").arg(fitted.width).arg(fitted.height).toUtf8());
        EXPECT_GE(test::psnr(test::readFile(destination), referenceCrop(source, c.orientation, fitted)),
                  30.0);
        const QByteArray left =
            test::runTool(QStringLiteral("exiftool"), {QStringLiteral("-a"), QStringLiteral("-s3"),
                                                       QStringLiteral("-IFD0:Orientation"), destination});
        EXPECT_EQ(left, QByteArray()) << "an orientation entry survived";
        if (!c.beforeFrame.isEmpty() || !c.afterFrame.isEmpty()) {
            EXPECT_EQ(exifOf(destination).value("IFD0:Make").toString(), QStringLiteral("VistaloomCam"));
        }
    }
}

QByteArray iccChunk(int sequence, int count, const QByteArray& data) {
    QByteArray payload("ICC_PROFILE\0", 12);
    payload.append(char(sequence)).append(char(count));
    return test::jpegSegment(0xE2, payload + data);
}

// The profile in as many chunks as the segments can hold.
QList<QByteArray> iccChunks(const QByteArray& profile) {
    constexpr qsizetype room = 65533 - 14;
    const int count = int((profile.size() + room - 1) / room);
    QList<QByteArray> chunks;
    for (int i = 0; i < count; ++i) {
        chunks.append(iccChunk(i + 1, count, profile.mid(i * room, room)));
    }
    return chunks;
}

struct ProfileCase {
    const char* name;
    QList<QByteArray> segments;
    QByteArray carried; // the profile the crop carries; empty for none
};

// Whatever the profile, the crop is written; a profile that cannot be carried is left out.
TEST(CropService, ProfilesNeverStopTheCrop) {
    const QByteArray profile = test::iccProfile();
    QByteArray garbled = profile;
    garbled.replace(0, 4, "\xff\xff\xff\xff");
    garbled.replace(36, 4, "nope");
    QByteArray huge = profile + QByteArray(16'000'000 - profile.size(), '\x11');
    const QList<ProfileCase> cases = {
        {"0 bytes", {iccChunk(1, 1, {})}, {}},
        {"16 MB", iccChunks(huge), huge},
        {"damaged header and size", {iccChunk(1, 1, garbled)}, garbled},
        {"cut short", {iccChunk(1, 1, profile.left(100))}, profile.left(100)},
        {"second of two chunks only", {iccChunk(2, 2, profile)}, {}},
        {"chunk numbered 0", {iccChunk(0, 1, profile)}, {}},
        {"two first chunks", {iccChunk(1, 2, profile), iccChunk(1, 2, profile)}, {}},
    };
    test::TempDataDir dir;
    const QByteArray plain = test::jpegPicture(40, 24, test::Pattern::Ramp, "4:2:0");
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source =
            dir.write(QStringLiteral("icc.jpg"),
                      test::withSegments(plain, QList<QByteArray>{test::exifSegment(1)} + c.segments));
        const QString destination = dir.file(QStringLiteral("out.jpg"));
        QFile::remove(destination);
        try {
            test::wait(CropService::cropFile(source, destination, CropRect{4, 2, 32, 18}));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(identify("%m %w %h %Q", destination), "JPEG 32 18 90");
        const QByteArray carried =
            test::runTool(QStringLiteral("exiftool"), {"-b", "-ICC_Profile", destination});
        EXPECT_EQ(carried.size(), c.carried.size());
        EXPECT_TRUE(carried == c.carried);
        EXPECT_EQ(exifOf(destination).value("IFD0:Make").toString(), QStringLiteral("VistaloomCam"));
    }
}

// A picture that decodes but cannot be written as a JPEG (sides past the format's limit) is an
// encoding failure, not a damaged source, and leaves the old crop in place.
TEST(CropService, FailedEncodeSaysSo) {
    test::TempDataDir dir;
    const QString source = dir.write(QStringLiteral("wide.png"), test::encodedPicture(70000, 2, "png"));
    const QString destination = dir.write(QStringLiteral("local/vistaloom/out.jpg"), "previous");
    try {
        test::wait(CropService::cropFile(source, destination, CropRect{0, 0, 70000, 2}));
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("CropService.cropFile: cannot encode the crop")))
            << e.message().toStdString();
    }
    EXPECT_EQ(test::readFile(destination), "previous");
}

struct PixelCase {
    const char* name;
    int width, height;
    const char* sampling;
    bool progressive;
};

// The crop that decodes only what it keeps gives the pixels libvips's full decode gives, for
// every orientation, odd sizes, every sampling and rectangles on block edges and off them.
TEST(CropService, PixelsMatchTheFullDecode) {
    const QList<PixelCase> pictures = {
        {"61 x 37, 4:2:0", 61, 37, "4:2:0", false}, {"53 x 29, 4:2:2", 53, 29, "4:2:2", false},
        {"45 x 31, 4:4:4", 45, 31, "4:4:4", false}, {"67 x 35, 4:2:0 progressive", 67, 35, "4:2:0", true},
        {"33 x 41, grey", 33, 41, "gray", false},
    };
    test::TempDataDir dir;
    double worst = 99;
    for (const PixelCase& p : pictures) {
        const QByteArray plain =
            test::jpegPicture(p.width, p.height, test::Pattern::Ramp, p.sampling, p.progressive);
        ASSERT_FALSE(plain.isEmpty()) << p.name;
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const QString source = dir.write(QStringLiteral("pixels.jpg"),
                                             test::withSegments(plain, {test::exifSegment(orientation)}));
            const int w = swapsSides(orientation) ? p.height : p.width;
            const int h = swapsSides(orientation) ? p.width : p.height;
            const QList<CropRect> rects = {
                {0, 0, w, h},                   // all of it
                {16, 8, w - 16 - 3, h - 8 - 5}, // starting on a block edge
                {7, 5, w / 2, h / 2 + 1},       // off the block edges
                {w - 13, h - 9, 13, 9},         // at the far corner
                {w / 3, 0, 1, h},               // one column
                {0, h / 2, w, 1},               // one row
            };
            for (const CropRect& r : rects) {
                SCOPED_TRACE(QStringLiteral("%1, orientation %2, %3x%4+%5+%6")
                                 .arg(QLatin1String(p.name))
                                 .arg(orientation)
                                 .arg(r.width)
                                 .arg(r.height)
                                 .arg(r.x)
                                 .arg(r.y)
                                 .toStdString());
                const QString destination = dir.file(QStringLiteral("out.jpg"));
                test::wait(CropService::cropFile(source, destination, r));
                const double value = test::psnr(test::readFile(destination),
                                                test::vipsCrop(test::readFile(source), orientation, int(r.x),
                                                               int(r.y), int(r.width), int(r.height)));
                EXPECT_GE(value, 40.0);
                worst = std::min(worst, value);
            }
        }
    }
    std::printf("lowest PSNR against the full decode: %.1f dB\n", worst);
}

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

TEST(CropService, BadInputIsUndecodableAndWritesNothing) {
    test::TempDataDir dir;
    const QByteArray jpeg = test::encodedPicture(64, 48, "jpg");
    QByteArray huge =
        jpeg.left(2) + test::jpegSegment(0xC0, QByteArray("\x08\x75\x30\x75\x30\x03\x01\x11\x00\x02\x11"
                                                          "\x01\x03\x11\x01",
                                                          15));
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
    EXPECT_EQ(test::readFile(destination), "previous");
}

TEST(CropService, OnePixelPicture) {
    test::TempDataDir dir;
    const QString source = dir.write(QStringLiteral("one.png"), test::encodedPicture(1, 1, "png"));
    const CropRect r = CropService::rect(16.0 / 9.0, 0.5, 0.5, 1, 1);
    test::wait(CropService::cropFile(source, dir.file("out.jpg"), r));
    EXPECT_EQ(identify("%w %h", dir.file("out.jpg")), "1 1");
}

} // namespace
} // namespace vl
