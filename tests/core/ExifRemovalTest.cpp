#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include "core/utils/Exif.h"

namespace vl {
namespace {

// A big-endian TIFF header and IFD0 with these 12-byte entries.
QByteArray tiffWith(const QList<QByteArray>& entries) {
    QByteArray tiff = QByteArray::fromHex("4d4d002a00000008");
    tiff += char(entries.size() >> 8);
    tiff += char(entries.size() & 0xff);
    for (const QByteArray& entry : entries) {
        tiff += entry;
    }
    return tiff + QByteArray::fromHex("00000000");
}

// The tags IFD0 declares, read straight from the bytes.
QList<int> ifd0Tags(const QByteArray& tiff) {
    const auto u16 = [&tiff](int at) { return (quint8(tiff[at]) << 8) | quint8(tiff[at + 1]); };
    QList<int> tags;
    const int count = u16(8);
    for (int i = 0; i < count && 10 + i * 12 + 2 <= tiff.size(); ++i) {
        tags << u16(10 + i * 12);
    }
    return tags;
}

// Found by fuzzing: an orientation entry with an impossible count hid a valid one behind it,
// and the removal took only the first, so the crop still told viewers to turn it.
TEST(ExifRemoval, EveryOrientationEntryGoesAlsoBehindABrokenOne) {
    const QByteArray broken = QByteArray::fromHex("01120003fffffffeff050000");
    const QByteArray make = QByteArray::fromHex("010f000200000004") + "Cam" + '\0';
    const QByteArray valid = QByteArray::fromHex("011200030000000100060000");
    const QByteArray tiff = tiffWith({make, broken, valid});

    const QByteArray without = exifWithoutOrientation(tiff);

    EXPECT_EQ(without.size(), tiff.size());
    EXPECT_EQ(ifd0Tags(without), QList<int>({0x010f}));
    EXPECT_FALSE(exifOrientation(without).has_value());
}

} // namespace
} // namespace vl
