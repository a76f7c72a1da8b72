/*
 * Reads Linux /proc to find the processes below a given one. descendants() builds a
 * parent-to-children map from every process's stat file, then walks it breadth first from the
 * given pid, reading each found process's command line. descendantsRunning() filters that list by
 * command-line text, and mappedLibraries() reports which of the named libraries a process has
 * mapped, going by its maps file.
 */
#include "support/ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

namespace vl::test {

namespace {

// Gives an empty array when the file cannot be opened, as when a process exits between listing and
// reading; callers then skip or keep an empty result.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<ProcessInfo> descendants(qint64 pid) {
    // Parent and state of every process: the fields after the command name in stat, which may
    // itself hold spaces and parentheses.
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 id = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(id));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        // close + 2 skips the parenthesis and the space after it, so fields[0] is the state letter
        // and fields[1] the parent pid.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // Zombie and dead processes are left out of the tree.
        if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X") {
            continue;
        }
        children[fields[1].toLongLong()].append(id);
    }
    QList<ProcessInfo> found;
    QList<std::pair<qint64, qint64>> open;
    for (const qint64 child : children.value(pid)) {
        open.append({child, pid});
    }
    QSet<qint64> seen;
    while (!open.isEmpty()) {
        // Taking from the front makes the walk breadth first, so children are listed before
        // grandchildren.
        const auto [id, parent] = open.takeFirst();
        // A pid is reported at most once, even if it shows up under more than one parent.
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        QByteArray command = readAll(QStringLiteral("/proc/%1/cmdline").arg(id));
        // Arguments are NUL-separated; joining them with spaces and trimming the final one gives a
        // readable line, empty for processes with no command line.
        command.replace('\0', ' ');
        found.append({id, parent, QString::fromUtf8(command.trimmed())});
        for (const qint64 child : children.value(id)) {
            open.append({child, id});
        }
    }
    return found;
}

QList<ProcessInfo> descendantsRunning(qint64 pid, const QString& text) {
    QList<ProcessInfo> found;
    for (const ProcessInfo& process : descendants(pid)) {
        if (process.commandLine.contains(text)) {
            found.append(process);
        }
    }
    return found;
}

QStringList mappedLibraries(qint64 pid, const QStringList& names) {
    QStringList found;
    for (const QByteArray& line : readAll(QStringLiteral("/proc/%1/maps").arg(pid)).split('\n')) {
        // Only lines with a path after the address columns matter; anonymous and bracketed
        // mappings carry no '/'.
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) {
            continue;
        }
        const QString path = QString::fromUtf8(line.mid(slash));
        const QString file = path.section(u'/', -1);
        for (const QString& name : names) {
            // A substring match, and each file is listed once however many regions or names match
            // it.
            if (file.contains(name) && !found.contains(file)) {
                found.append(file);
            }
        }
    }
    return found;
}

QStringList webEngineAndGlLibraries() {
    return {QStringLiteral("libQt6WebEngine"), QStringLiteral("libQt6Quick"), QStringLiteral("libGLX_mesa"),
            QStringLiteral("libEGL_mesa"),     QStringLiteral("libgallium"),  QStringLiteral("swrast"),
            QStringLiteral("libLLVM"),         QStringLiteral("libGL.so")};
}

} // namespace vl::test
