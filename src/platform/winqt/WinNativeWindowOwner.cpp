/*
 * Gives the id of the process owning a native window handle, or 0 when there is none.
 */
#include <windows.h>

#include "platform/NativeWindowOwner.h"
#include "platform/win/WindowOwner.h"

namespace vl {

qint64 nativeWindowOwner(quintptr window) {
    return win::windowOwner(reinterpret_cast<HWND>(window));
}

} // namespace vl
