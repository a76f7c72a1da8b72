#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vl::test {

// Processes as /proc shows them (Linux): for checking what a process started and left, and
// what it has mapped.
struct ProcessInfo {
    qint64 pid = 0;
    qint64 parent = 0;
    QString commandLine; // arguments joined by spaces
};

// Every living descendant of `pid` (children, their children, ...); zombies do not count.
QList<ProcessInfo> descendants(qint64 pid);
// The descendants whose command line contains `text`.
QList<ProcessInfo> descendantsRunning(qint64 pid, const QString& text);
// The names of the files `pid` has mapped that contain any of `names`, each once.
QStringList mappedLibraries(qint64 pid, const QStringList& names);
// What the web engine and GL bring: Qt WebEngine, Qt Quick and the GL drivers behind the
// dispatch libraries that Qt's GUI library links by itself (libGLX, libEGL, libOpenGL).
QStringList webEngineAndGlLibraries();

} // namespace vl::test
