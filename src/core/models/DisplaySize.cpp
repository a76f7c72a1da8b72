/*
 * Formats and hashes display sizes.
 */
#include "core/models/DisplaySize.h"

#include <cmath>

#include <QHashFunctions>

namespace vl {

QString DisplaySize::toString() const {
    // Truncation and zero decimals turn 1920.9 x 1080.4 into "1920x1080".
    return QStringLiteral("%1x%2").arg(std::trunc(width), 0, 'f', 0).arg(std::trunc(height), 0, 'f', 0);
}

size_t qHash(const DisplaySize& size, size_t seed) noexcept {
    return qHashMulti(seed, size.width, size.height);
}

} // namespace vl
