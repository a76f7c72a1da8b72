#include "platform/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace vl {

namespace {

// The descriptor of a regular file at the path, or -1. No link at the last step is followed, and
// a FIFO opens without waiting for a writer, so fstat can turn it away.
int openRegular(const QString& path, struct stat& info) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    struct stat info {};
    const int fd = openRegular(path, info);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> out;
    if (info.st_size <= maxBytes) {
        // Room for one byte more than fstat saw, so a file that grew meanwhile is turned away.
        QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        bool failed = false;
        while (!failed && filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got > 0) {
                filled += got;
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                failed = true;
            }
        }
        if (!failed && filled <= info.st_size) {
            bytes.truncate(filled);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

bool touchRegularFile(const QString& path, const QDateTime& time) {
    struct stat info {};
    const int fd = openRegular(path, info);
    if (fd < 0) {
        return false;
    }
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(seconds), long((ms - seconds * 1000) * 1000000)}};
    const bool set = ::futimens(fd, times) == 0;
    ::close(fd);
    return set;
}

} // namespace vl
