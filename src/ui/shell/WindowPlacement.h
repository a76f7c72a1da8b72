#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace vl {

// Where a window of this outer size goes to sit centred in a screen's work area. A window
// larger than the area keeps its size but starts at the area's left and top edges, so its
// title bar never ends up above the screen, out of reach.
QPoint centredPosition(const QRect& workArea, const QSize& windowSize);

} // namespace vl
