#pragma once

#include <QString>

#include "platform/ProcessRunner.h"
#include "platform/WallpaperSetter.h"

namespace vl {

// Sets the wallpaper through the running desktop's own tool, picked at each call from
// XDG_CURRENT_DESKTOP: gsettings for GNOME and the desktops built on its settings, a Plasma
// shell script over D-Bus for KDE, xfconf-query for XFCE. Any other desktop fails with a
// StateError naming it.
class LinuxWallpaperSetter final : public WallpaperSetter {
public:
    explicit LinuxWallpaperSetter(ProcessRunner& runner)
        : _runner(runner) {}

    QCoro::Task<void> setWallpaper(QString path) override;

private:
    QCoro::Task<void> _setGnome(QString path);
    QCoro::Task<void> _setKde(QString path);
    QCoro::Task<void> _setXfce(QString path);

    ProcessRunner& _runner;
};

// The file:// URI of an absolute path, percent-encoded, so it is plain ASCII without spaces.
QString fileUri(const QString& path);

} // namespace vl
