#include "platform/FileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "support/Errors.h"

namespace vl {

namespace {

class FlockFileLock final : public FileLock {
public:
    explicit FlockFileLock(int fd)
        : _fd(fd) {}
    ~FlockFileLock() override {
        flock(_fd, LOCK_UN);
        close(_fd);
    }

private:
    int _fd;
};

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw IoError(
        QStringLiteral("Cannot %1 %2: %3")
            .arg(what, QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

std::unique_ptr<FileLock> tryLockFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // Not truncated on open: emptying a file another process has locked is not ours to do.
    const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(QStringLiteral("open"), path, errno);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            return nullptr;
        }
        fail(QStringLiteral("lock"), path, error);
    }
    // Nothing is ever kept in the lock file; an emptying that fails changes nothing that matters.
    (void)ftruncate(fd, 0);
    return std::make_unique<FlockFileLock>(fd);
}

} // namespace vl
