#pragma once

#include <QtGlobal>

namespace vl {

// The process that made a native window (an X11 window id, a Windows window handle), as the
// window system records it, or 0 when it cannot say: no such window, a window that names no
// process, or a window system that keeps no owner (offscreen, Wayland). On X11 that is the
// window's _NET_WM_PID, which Qt sets on every window it makes; on Windows the window's creator.
qint64 nativeWindowOwner(quintptr window);

} // namespace vl
