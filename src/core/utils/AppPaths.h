#pragma once

#include <QString>

namespace vl {

// The per-user data folder and the files in it. Computing a path creates nothing; each writer
// creates the folder itself. Paths use "/" inside the program (Qt takes it on every platform);
// the platform layer converts where a native path leaves the program.
class AppPaths {
public:
    // "vistaloom" under LOCALAPPDATA when that is set (even empty, which gives the relative
    // "vistaloom"). Otherwise on Windows under HOME (or "/")\AppData\Local, and on Linux under
    // HOME (or "/")/.local/share, the desktop's usual place for per-user data.
    static QString dataDir();
    static QString settingsFile();
    // A path inside the data folder.
    static QString file(const QString& name);

private:
    static QString _home();
};

// Joins path parts the way the data folder's rules want: an empty part adds nothing.
QString joinPath(const QString& base, const QString& part);

} // namespace vl
