#pragma once

#include <QtGlobal>

namespace vl {

// What the program's main window needs from the platform that Qt does not do. On Windows: the
// program's icon (group 101 of vistaloom.exe) in the title bar and task switcher, and a title bar
// dark or light as the user's app mode says, now and after every change of that setting. Call it
// once the window has its native handle (QWidget::winId()) and before its first show. On Linux
// the desktop draws the frame and takes the icon from Qt, so it does nothing.
void prepareTopLevelWindow(quintptr nativeHandle);

} // namespace vl
