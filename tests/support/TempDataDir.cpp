/*
 * Scopes environment changes for tests. TempDataDir points LOCALAPPDATA and HOME at subfolders of
 * a fresh QTemporaryDir, ScopedEnv sets or unsets one variable, and both restore the earlier state
 * on destruction, keeping an unset variable apart from an empty one.
 */
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vl::test {

// Old values and whether they were set are captured before the body overwrites them; folders exist
// before the variables point at them.
TempDataDir::TempDataDir()
    : _oldLocal(qgetenv("LOCALAPPDATA"))
    , _oldHome(qgetenv("HOME"))
    , _hadLocal(qEnvironmentVariableIsSet("LOCALAPPDATA"))
    , _hadHome(qEnvironmentVariableIsSet("HOME")) {
    QDir().mkpath(localAppData());
    QDir().mkpath(home());
    qputenv("LOCALAPPDATA", localAppData().toLocal8Bit());
    qputenv("HOME", home().toLocal8Bit());
}

TempDataDir::~TempDataDir() {
    // A variable unset before is unset again rather than left empty.
    if (_hadLocal) {
        qputenv("LOCALAPPDATA", _oldLocal);
    } else {
        qunsetenv("LOCALAPPDATA");
    }
    if (_hadHome) {
        qputenv("HOME", _oldHome);
    } else {
        qunsetenv("HOME");
    }
}

QString TempDataDir::home() const {
    return _dir.path() + QStringLiteral("/home");
}

QString TempDataDir::localAppData() const {
    return _dir.path() + QStringLiteral("/local");
}

QString TempDataDir::dataDir() const {
    return localAppData() + QStringLiteral("/vistaloom");
}

QString TempDataDir::file(const QString& name) const {
    return dataDir() + QLatin1Char('/') + name;
}

// A file that cannot be opened is not written, yet its path is still returned.
QString TempDataDir::write(const QString& relative, const QByteArray& content) const {
    const QString path = _dir.path() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(content);
    }
    return path;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the name pointer is kept, so the string must outlive this object.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : _name(name)
    , _old(qgetenv(name))
    , _had(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

ScopedEnv::ScopedEnv(const char* name, std::nullptr_t)
    : _name(name)
    , _old(qgetenv(name))
    , _had(qEnvironmentVariableIsSet(name)) {
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (_had) {
        qputenv(_name, _old);
    } else {
        qunsetenv(_name);
    }
}

void clearProxyEnvironment() {
    // Both spellings are unset, since programs differ in which they read.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        qunsetenv(name);
    }
}

} // namespace vl::test
