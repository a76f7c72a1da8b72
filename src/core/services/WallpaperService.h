#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace vl {

class WallpaperSetter;

// Puts a picture on the desktop. The desktop is never pointed at the caller's file: the picture
// is first copied into the data folder under one of two names that alternate from call to call,
// so the path handed over always differs from the previous one and the desktop reloads it.
class WallpaperService {
public:
    // Copies the picture into the data folder and makes the copy the wallpaper. Fails with the
    // file system's IoError (and leaves the desktop alone) when the copy cannot be made, and with
    // the desktop's own error when it refuses the picture.
    static QCoro::Task<void> apply(QString file);

    // Puts another setter in place of the system's until it is destroyed (tests).
    class SetterOverride {
    public:
        explicit SetterOverride(WallpaperSetter& setter);
        ~SetterOverride();
        SetterOverride(const SetterOverride&) = delete;
        SetterOverride& operator=(const SetterOverride&) = delete;

    private:
        WallpaperSetter* _previous;
    };

private:
    // Gives the absolute path of the alternating copy.
    static QString _copyIntoDataDir(const QString& file);
    // Named after the platform the program was made for; on Linux it reaches the running desktop.
    static void _setWindowsWallpaper(const QString& path);
    static QByteArray _readWhole(const QString& file);

    static int _slot;
    static WallpaperSetter* _setter;
};

} // namespace vl
