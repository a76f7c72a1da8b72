// The EXIF reader and the removal of the orientation, on the input as a TIFF structure and on
// the EXIF block found in it read as a JPEG.
#include <cstddef>
#include <cstdint>

#include "FuzzKit.h"
#include "core/utils/Exif.h"
#include "core/utils/ImageDecoder.h"

using namespace vl;

namespace {

void check(const QByteArray& tiff) {
    const auto orientation = exifOrientation(tiff);
    if (orientation && (*orientation < 1 || *orientation > 8)) {
        fuzz::fail("an orientation outside 1 to 8");
    }
    // Reading piece by piece, as the size reader does from a file, must see the same.
    const auto pieces = exifOrientation(
        [&tiff](qint64 offset, qint64 count) { return tiff.mid(offset, count); }, tiff.size());
    if (pieces != orientation) {
        fuzz::fail("the piecewise read disagrees with the whole read");
    }
    const QByteArray without = exifWithoutOrientation(tiff);
    // The other entries' offsets stay valid only when every byte keeps its place.
    if (without.size() != tiff.size()) {
        fuzz::fail("removing the orientation moved bytes");
    }
    // Every orientation entry goes, so a viewer cannot turn the upright crop again.
    if (exifOrientation(without).has_value()) {
        fuzz::fail("an orientation survived its removal");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(bytes);
    check(jpegExifBlock(bytes));
    return 0;
}
