/*
 * Judges downloaded bytes by their header's declared size: the JPEG/PNG header reader first, the
 * codec's header reading only when that gives none, then NoPicture, TooLarge or Usable.
 */
#include "core/utils/PictureCheck.h"

#include "core/utils/ImageDecoder.h"
#include "core/utils/ImageSizeReader.h"

namespace vl {

namespace {
constexpr double maxPixels = 100'000'000;
} // namespace

QString PictureCheck::tooLargeText() const {
    return QStringLiteral("the picture is %1 x %2 pixels, more than 100 million").arg(width).arg(height);
}

PictureCheck checkPicture(const QByteArray& bytes) {
    std::optional<DisplaySize> size = ImageSizeReader::headerSizeOf(bytes);
    if (!size) {
        size = declaredSize(bytes);
    }
    PictureCheck check;
    if (!size) {
        return check;
    }
    check.width = qint64(size->width);
    check.height = qint64(size->height);
    // For example, 12000 x 9000 = 108 million is TooLarge; exactly 10000 x 10000 stays Usable.
    check.verdict = size->width * size->height > maxPixels ? PictureCheck::Verdict::TooLarge
                                                           : PictureCheck::Verdict::Usable;
    return check;
}

} // namespace vl
