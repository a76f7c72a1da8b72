#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "support/SerialQueue.h"

namespace vl {

class WallpaperSetter;

// Puts a picture on the desktop. The desktop is never pointed at the caller's file: the picture
// is first copied into the data folder under one of two names that alternate from call to call,
// so the path handed over always differs from the previous one and the desktop reloads it. The
// first call of a process takes the name whose file is missing or older, since the newer one is
// what the desktop was last handed, maybe by the previous run.
class WallpaperService {
public:
    // Copies the picture into the data folder and makes the copy the wallpaper. Fails with the
    // file system's IoError (and leaves the desktop alone) when the copy cannot be made, and with
    // the desktop's own error when it refuses the picture. Calls run one at a time in call order,
    // so the last one made is the one left on the desktop.
    static QCoro::Task<void> apply(QString file);

    // Forgets which name came last, as a new process would (tests).
    static void forgetSlot() { _slot = -1; }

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
    // The slot before the first copy of the process: the first copy then goes to the name whose
    // file is missing or older.
    static int _slotBeforeFirstCopy();
    // Named after the platform the program was made for; on Linux it reaches the running desktop.
    static QCoro::Task<void> _setWindowsWallpaper(QString path);
    static QByteArray _readWhole(const QString& file);

    // 0 or 1 once a copy was made; -1 before.
    static int _slot;
    static WallpaperSetter* _setter;
    static SerialQueue _applies;
};

} // namespace vl
