#include "support/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

#include "support/Errors.h"

namespace vl {

struct AtomicFileWriter::Impl {
    QSaveFile file;
};

namespace {
[[noreturn]] void fail(const QString& path, const QString& text) {
    throw IoError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), text));
}
// Drops the temporary file, so the target keeps its old bytes.
[[noreturn]] void failWriting(QSaveFile& file, QString text) {
    if (text.isEmpty()) {
        text = QStringLiteral("the data did not reach the disk");
    }
    file.cancelWriting();
    fail(file.fileName(), text);
}
} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path, std::optional<QFileDevice::Permissions> permissions)
    : _impl(std::make_unique<Impl>()) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        fail(path, QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(parent)));
    }
    _impl->file.setFileName(path);
    // Unbuffered: Qt 6.4 buffers small writes, and an ENOSPC met by the flush inside commit()
    // is not reported by it; the empty temporary file would be renamed over the old one.
    if (!_impl->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString text = _impl->file.errorString();
        fail(path, text);
    }
    // Set on the temporary file, which the rename carries over to the target.
    if (permissions && !_impl->file.setPermissions(*permissions)) {
        const QString text = _impl->file.errorString();
        _impl->file.cancelWriting();
        fail(path, text);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (_impl->file.isOpen()) {
        _impl->file.cancelWriting();
    }
}

void AtomicFileWriter::write(const QByteArray& chunk) {
    const char* data = chunk.constData();
    qint64 left = chunk.size();
    // A short write carries no error text; writing the rest again gives the system's reason
    // (no space left, file too large) or finishes the chunk.
    while (left > 0) {
        const qint64 written = _impl->file.write(data, left);
        if (written <= 0) {
            failWriting(_impl->file,
                        _impl->file.error() == QFileDevice::NoError ? QString() : _impl->file.errorString());
        }
        data += written;
        left -= written;
    }
}

void AtomicFileWriter::commit() {
#ifndef Q_OS_WIN
    // commit() syncs too but ignores a failure; a file system that reports the lack of space
    // only now must not get the rename.
    if (const int fd = _impl->file.handle(); fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL) {
        failWriting(_impl->file, QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
    if (!_impl->file.commit()) {
        fail(_impl->file.fileName(), _impl->file.errorString());
    }
}

void writeFileAtomic(const QString& path, const QByteArray& data) {
    AtomicFileWriter writer(path);
    writer.write(data);
    writer.commit();
}

void writeFileAtomic(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions) {
    AtomicFileWriter writer(path, permissions);
    writer.write(data);
    writer.commit();
}

} // namespace vl
