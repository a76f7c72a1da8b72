#include "core/services/CropService.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <QDir>
#include <QFile>

#include "core/utils/ImageDecoder.h"
#include "core/utils/JpegCrop.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"

namespace vl {

namespace {

std::int64_t roundHalfAway(double v) {
    if (!std::isfinite(v)) {
        throw std::domain_error("Unsupported operation: " + std::to_string(v) + ".round()");
    }
    return static_cast<std::int64_t>(std::round(v));
}

// A NaN value lands on the upper bound.
double clampCentre(double v, double lower, double upper) {
    if (v < lower) {
        return lower;
    }
    if (v > upper || std::isnan(v)) {
        return upper;
    }
    return v;
}

std::int64_t clampSide(std::int64_t v, std::int64_t upper) {
    if (upper < 1) {
        throw std::invalid_argument("Invalid argument(s): 1 > " + std::to_string(upper));
    }
    return std::clamp<std::int64_t>(v, 1, upper);
}

// A JFIF 1.01 APP0 payload: no density unit, 1:1 pixels, no thumbnail.
const QByteArray jfifPayload("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);

QByteArray segment(quint8 code, const QByteArray& payload) {
    QByteArray out;
    const qsizetype length = payload.size() + 2;
    out.reserve(length + 2);
    out.append('\xFF').append(static_cast<char>(code));
    out.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF));
    out.append(payload);
    return out;
}

// The markers libvips cannot write as we want them (it always writes an orientation into EXIF)
// go in by hand: JFIF first, then EXIF, then the ICC profile.
QByteArray withMetadata(const QByteArray& jpeg, const QByteArray& exif, const QByteArray& icc) {
    qsizetype insertAt = 2;
    QByteArray metadata;
    if (jpeg.size() >= 4 + jfifPayload.size() && static_cast<quint8>(jpeg[2]) == 0xFF &&
        static_cast<quint8>(jpeg[3]) == 0xE0 && jpeg.mid(6, 5) == QByteArray("JFIF\0", 5)) {
        insertAt = 4 + ((static_cast<quint8>(jpeg[4]) << 8) | static_cast<quint8>(jpeg[5]));
    } else {
        metadata = segment(0xE0, jfifPayload);
    }
    for (const JpegSegment& s : metadataSegments(exif, icc)) {
        metadata += segment(s.code, s.payload);
    }
    QByteArray out = jpeg;
    out.insert(insertAt, metadata);
    return out;
}

[[noreturn]] void undecodable() {
    throw FormatError(QStringLiteral("CropService.cropFile: undecodable image"));
}

// The library's message is kept to its first line: it goes into a one-line status text.
[[noreturn]] void cannotEncode(const QString& message) {
    throw FormatError(QStringLiteral("CropService.cropFile: cannot encode the crop: ") +
                      message.trimmed().section(QLatin1Char('\n'), 0, 0));
}

} // namespace

CropRect CropService::rect(double aspect, double centerX, double centerY, double imageWidth,
                           double imageHeight) {
    double cropWidth, cropHeight;
    if (imageWidth / imageHeight >= aspect) {
        cropHeight = imageHeight;
        cropWidth = aspect * imageHeight;
    } else {
        cropWidth = imageWidth;
        cropHeight = imageWidth / aspect;
    }
    // When both ratios are (nearly) equal, rounding can make a side a hair longer than the
    // picture; the crop never needs more than the picture has.
    cropWidth = std::min(cropWidth, imageWidth);
    cropHeight = std::min(cropHeight, imageHeight);

    const double x = clampCentre(centerX, cropWidth / 2, imageWidth - cropWidth / 2);
    const double y = clampCentre(centerY, cropHeight / 2, imageHeight - cropHeight / 2);
    CropRect r;
    r.x = roundHalfAway(x - cropWidth / 2);
    r.y = roundHalfAway(y - cropHeight / 2);
    r.width = clampSide(roundHalfAway(cropWidth), roundHalfAway(imageWidth));
    r.height = clampSide(roundHalfAway(cropHeight), roundHalfAway(imageHeight));
    return r;
}

QCoro::Task<void> CropService::cropFile(QString source, QString destination, CropRect rect) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(
            QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(source), file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw IoError(
            QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(source), file.errorString()));
    }
    file.close();

    if (bytes.startsWith("\xFF\xD8")) {
        const JpegCropOutcome outcome = cropJpeg(bytes, rect);
        switch (outcome.kind) {
        case JpegCropOutcome::Kind::Written:
            // Through a side file, so the wallpaper copy never picks up half a picture.
            writeFileAtomic(destination, outcome.jpeg);
            co_return;
        case JpegCropOutcome::Kind::Undecodable:
            undecodable();
        case JpegCropOutcome::Kind::EncodeFailed:
            cannotEncode(outcome.message);
        case JpegCropOutcome::Kind::NotTaken:
            break; // libvips converts what libjpeg gives as CMYK
        }
    }

    auto decoded = decodeImage(bytes);
    if (!decoded) {
        undecodable();
    }
    vips::VImage cut;
    try {
        vips::VImage& image = decoded->image;
        const std::int64_t x = std::clamp<std::int64_t>(rect.x, 0, image.width() - 1);
        const std::int64_t y = std::clamp<std::int64_t>(rect.y, 0, image.height() - 1);
        const std::int64_t width = std::clamp<std::int64_t>(rect.width, 1, image.width() - x);
        const std::int64_t height = std::clamp<std::int64_t>(rect.height, 1, image.height() - y);
        // Decoded here, so a damaged source fails as such and not while encoding.
        cut = image.extract_area(int(x), int(y), int(width), int(height)).copy_memory();
        // The profile goes in by hand below; the encoder would only check it and object.
        cut.remove(VIPS_META_ICC_NAME);
    } catch (const vips::VError&) {
        vips_error_clear();
        undecodable();
    }
    if (vipsFailed()) {
        vips_error_clear();
        undecodable();
    }
    QByteArray encoded;
    try {
        VipsBlob* jpeg = cut.jpegsave_buffer(vips::VImage::option()
                                                 ->set("Q", 90)
                                                 ->set("strip", true)
                                                 ->set("interlace", false)
                                                 ->set("optimize_coding", false)
                                                 ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
        size_t length = 0;
        const void* data = vips_blob_get(jpeg, &length);
        encoded = QByteArray(static_cast<const char*>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(jpeg));
    } catch (const vips::VError& e) {
        vips_error_clear();
        cannotEncode(QString::fromUtf8(e.what()));
    }
    if (vipsFailed()) {
        const QString message = QString::fromUtf8(vips_error_buffer());
        vips_error_clear();
        cannotEncode(message);
    }
    // Through a side file, so the wallpaper copy never picks up half a picture.
    writeFileAtomic(destination, withMetadata(encoded, decoded->exif, decoded->icc));
    co_return;
}

} // namespace vl
