#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vl::test {

// Points LOCALAPPDATA and HOME at a fresh temporary folder for the life of one test, so the
// program's data folder is <root>/local/vistaloom; the old values come back afterwards.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString root() const { return _dir.path(); }
    QString home() const;
    QString localAppData() const;
    QString dataDir() const;
    // A path inside the data folder.
    QString file(const QString& name) const;

    // Writes a file below the root (parents created) and gives its path.
    QString write(const QString& relative, const QByteArray& content) const;

private:
    QTemporaryDir _dir;
    QByteArray _oldLocal, _oldHome;
    bool _hadLocal, _hadHome;
};

// Tests talk to loopback servers only; a proxy from the environment must not get in between.
void clearProxyEnvironment();

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Sets or unsets one environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ScopedEnv(const char* name, std::nullptr_t); // unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* _name;
    QByteArray _old;
    bool _had;
};

} // namespace vl::test
