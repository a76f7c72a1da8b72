/*
 * Runs the program at login by writing, removing and checking an XDG autostart file. enable builds
 * the file's text from the configured entry and writes it atomically. isEnabled reads the file
 * back and compares its Exec value with the one desktopExecValue would write now, so configure
 * must come first, with the same entry as when enable ran. systemLoginItem hands out one shared
 * instance.
 */
#include "platform/linux/LinuxLoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/AtomicFile.h"
#include "support/Errors.h"

namespace vl {

namespace {

// Example: the argument a"b$ becomes "a\"b\$", so a shell-like split keeps it as one word with
// nothing expanded.
QString quoteArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// Runs after quoting, so a backslash that quoting added is doubled as well: a"b ends up in the
// file as "a\\"b".
QString escapeString(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

struct DesktopEntry {
    bool found = false;
    QString exec;
    bool switchedOff = false;
};

// Reads the keys we judge by from the [Desktop Entry] group; other groups (actions) may repeat
// key names and do not count.
DesktopEntry readEntry(const QString& path) {
    DesktopEntry entry;
    QFile file(path);
    // A missing file means not registered rather than a failure; a file that exists but cannot be
    // opened throws.
    if (!file.exists()) {
        return entry;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    entry.found = true;
    bool inMainGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Any other group header, an action group for one, ends the main group until a
            // "[Desktop Entry]" header comes again.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inMainGroup || line.startsWith(u'#') || eq < 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // When a key repeats, the last Exec wins; a switch-off, once seen, stays.
        if (key == QStringLiteral("Exec")) {
            entry.exec = value;
        } else if (key == QStringLiteral("Hidden") && value == QStringLiteral("true")) {
            entry.switchedOff = true;
        } else if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false")) {
            entry.switchedOff = true;
        }
    }
    return entry;
}

} // namespace

QString autostartDir() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid by the base-directory rules and must be ignored.
    if (!config.isEmpty() && QDir::isAbsolutePath(config)) {
        return config + QStringLiteral("/autostart");
    }
    return QDir::homePath() + QStringLiteral("/.config/autostart");
}

QString desktopExecValue(const QString& executable, const QStringList& arguments) {
    QStringList parts{quoteArgument(executable)};
    for (const QString& argument : arguments) {
        parts << quoteArgument(argument);
    }
    QString exec = parts.join(u' ');
    // Done before escapeString, so 50% reaches the file as 50%% and is not taken for a field code.
    exec.replace(u'%', QStringLiteral("%%"));
    return escapeString(exec);
}

void LinuxLoginItem::configure(LoginEntry entry) {
    _entry = std::move(entry);
}

QString LinuxLoginItem::file() const {
    return autostartDir() + u'/' + _entry.appName.toLower() + QStringLiteral(".desktop");
}

void LinuxLoginItem::enable() {
    const QString text =
        QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n")
            .arg(escapeString(_entry.appName), desktopExecValue(_entry.executable, _entry.arguments));
    writeFileAtomic(file(), text.toUtf8());
}

void LinuxLoginItem::disable() {
    QFile f(file());
    // A file that is already gone is no failure, so disabling twice is harmless.
    if (f.exists() && !f.remove()) {
        throw IoError(QStringLiteral("Cannot delete %1: %2").arg(f.fileName(), f.errorString()));
    }
}

bool LinuxLoginItem::isEnabled() {
    const DesktopEntry entry = readEntry(file());
    // Both sides are in their escaped file form, so no unescaping is needed; an Exec edited by
    // hand, even to an equivalent command, no longer counts as registered.
    return entry.found && !entry.switchedOff &&
           entry.exec == desktopExecValue(_entry.executable, _entry.arguments);
}

LoginItem& systemLoginItem() {
    static LinuxLoginItem item;
    return item;
}

} // namespace vl
