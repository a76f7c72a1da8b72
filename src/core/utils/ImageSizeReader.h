#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/models/DisplaySize.h"

namespace vl {

// A picture's displayed size, from the first bytes of a PNG or JPEG file where they give it
// and from the codec's reading of the header otherwise; no pixel is decoded.
class ImageSizeReader {
public:
    // None for a missing or unreadable file, or one whose header no reader takes. Never fails.
    static QCoro::Task<std::optional<DisplaySize>> tryReadSize(QString path);
    // The header path on bytes in memory.
    static std::optional<DisplaySize> headerSizeOf(const QByteArray& bytes);

private:
    // The size from the PNG header or the JPEG frame header alone; none when they do not give one.
    static QCoro::Task<std::optional<DisplaySize>> _readHeaderSize(QString path);

    friend struct ImageSizeReaderProbe; // lets the tests tell our header path from the codec's
};

} // namespace vl
