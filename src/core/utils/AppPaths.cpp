/*
 * Builds the per-user data folder path from environment variables and puts file names inside it
 * with joinPath.
 */
#include "core/utils/AppPaths.h"

#include <QDir>

namespace vl {

// Example: joinPath("a/", "b") and joinPath("a", "b") both give "a/b", and an empty side returns
// the other side unchanged.
QString joinPath(const QString& base, const QString& part) {
    if (base.isEmpty()) {
        return part;
    }
    if (part.isEmpty()) {
        return base;
    }
    if (base.endsWith(QLatin1Char('/'))) {
        return base + part;
    }
    return base + QLatin1Char('/') + part;
}

QString AppPaths::_home() {
    // An unset HOME falls back to "/". A HOME that is set but empty gives "", which joinPath then
    // drops, leaving a relative path.
    if (!qEnvironmentVariableIsSet("HOME")) {
        return QStringLiteral("/");
    }
    return QDir::fromNativeSeparators(qEnvironmentVariable("HOME"));
}

QString AppPaths::dataDir() {
    QString base;
    if (qEnvironmentVariableIsSet("LOCALAPPDATA")) {
        base = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    } else {
#ifdef Q_OS_WIN
        base = joinPath(joinPath(_home(), QStringLiteral("AppData")), QStringLiteral("Local"));
#else
        base = joinPath(joinPath(_home(), QStringLiteral(".local")), QStringLiteral("share"));
#endif
    }
    return joinPath(base, QStringLiteral("vistaloom"));
}

QString AppPaths::settingsFile() {
    return file(QStringLiteral("settings.toml"));
}

QString AppPaths::file(const QString& name) {
    return joinPath(dataDir(), name);
}

} // namespace vl
