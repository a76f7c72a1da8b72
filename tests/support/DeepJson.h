#pragma once

#include <QByteArray>

namespace vl::test {

// `depth` arrays, one inside the other, around `inner`: nestedArrays(2) is "[[1]]".
inline QByteArray nestedArrays(int depth, const QByteArray& inner = "1") {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

} // namespace vl::test
