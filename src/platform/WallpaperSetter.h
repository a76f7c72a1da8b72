#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace vl {

// The desktop's wallpaper setting: the last step of putting a picture on the desktop, after the
// program has copied it into its data folder.
class WallpaperSetter {
public:
    virtual ~WallpaperSetter() = default;

    // Makes the picture at the absolute path the wallpaper of every monitor, keeping the user's
    // position style. The event loop keeps turning while the desktop's tools run. Fails with
    // StateError or IoError carrying the desktop's own reason.
    virtual QCoro::Task<void> setWallpaper(QString path) = 0;
};

// The setter of the platform the program runs on: user32 on Windows; on Linux the running
// desktop's own tool, chosen at each call from XDG_CURRENT_DESKTOP.
WallpaperSetter& systemWallpaperSetter();

} // namespace vl
