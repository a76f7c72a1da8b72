#include "ui/shell/WindowPlacement.h"

#include <algorithm>

namespace vl {

QPoint centredPosition(const QRect& workArea, const QSize& windowSize) {
    const int left = workArea.left() + (workArea.width() - windowSize.width()) / 2;
    const int top = workArea.top() + (workArea.height() - windowSize.height()) / 2;
    // E.g. area 0,0 1920x1040 and window 2000x700: left would be -40 and is clamped to 0; top is
    // 170.
    return {std::max(left, workArea.left()), std::max(top, workArea.top())};
}

} // namespace vl
