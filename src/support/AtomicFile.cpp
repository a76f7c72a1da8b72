#include "support/AtomicFile.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

#include "support/Errors.h"

namespace vl {

namespace {

// Unbuffered, as QSaveFile is opened below; only the protected open takes the mode.
class UnbufferedTemporaryFile : public QTemporaryFile {
public:
    bool openUnbuffered() { return QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

[[noreturn]] void fail(const QString& path, const QString& text) {
    throw IoError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), text));
}
} // namespace

struct AtomicFileWriter::Impl {
    // Following a link: QSaveFile writes beside the link's target and renames over it.
    QSaveFile save;
    // Replacing the name: a temporary file beside it, renamed over whatever the name holds.
    UnbufferedTemporaryFile temp;
    bool replacing = false;
    QString target;

    QFileDevice& file() { return replacing ? static_cast<QFileDevice&>(temp) : save; }
    // Drops what was written, so the target keeps its old bytes.
    void drop() {
        if (replacing) {
            temp.remove();
        } else {
            save.cancelWriting();
        }
    }
    [[noreturn]] void failWriting(QString text) {
        if (text.isEmpty()) {
            text = QStringLiteral("the data did not reach the disk");
        }
        drop();
        fail(target, text);
    }
};

namespace {
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Renames over the name itself: a rename takes the place of a link or a FIFO without opening
// it, but not that of a folder, which goes first (a link inside it is removed, not followed).
// A regular file that could not be replaced stays: the failure is then not about what is there.
std::error_code renameOverName(const QString& from, const QString& to) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::rename(fsPath(from), fsPath(to), error);
    if (!error) {
        return error;
    }
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(fsPath(to), statusError);
    if (statusError || !fs::exists(status) || fs::is_regular_file(status)) {
        return error;
    }
    std::error_code removeError;
    if (fs::is_directory(status)) {
        fs::remove_all(fsPath(to), removeError);
    } else {
        fs::remove(fsPath(to), removeError);
    }
    if (removeError) {
        return error;
    }
    error.clear();
    fs::rename(fsPath(from), fsPath(to), error);
    return error;
}
} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path, std::optional<QFileDevice::Permissions> permissions,
                                   AtName atName)
    : _impl(std::make_unique<Impl>()) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        fail(path, QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(parent)));
    }
    _impl->target = path;
    _impl->replacing = atName == AtName::Replace;
    bool opened = false;
    if (_impl->replacing) {
        _impl->temp.setFileTemplate(path + QStringLiteral(".XXXXXX"));
        opened = _impl->temp.openUnbuffered();
    } else {
        _impl->save.setFileName(path);
        // Unbuffered: Qt 6.4 buffers small writes, and an ENOSPC met by the flush inside commit()
        // is not reported by it; the empty temporary file would be renamed over the old one.
        opened = _impl->save.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    if (!opened) {
        const QString text = _impl->file().errorString();
        fail(path, text);
    }
    // Set on the temporary file, which the rename carries over to the target.
    if (permissions && !_impl->file().setPermissions(*permissions)) {
        const QString text = _impl->file().errorString();
        _impl->drop();
        fail(path, text);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (_impl->file().isOpen()) {
        _impl->drop();
    }
}

void AtomicFileWriter::write(const QByteArray& chunk) {
    QFileDevice& file = _impl->file();
    const char* data = chunk.constData();
    qint64 left = chunk.size();
    // A short write carries no error text; writing the rest again gives the system's reason
    // (no space left, file too large) or finishes the chunk.
    while (left > 0) {
        const qint64 written = file.write(data, left);
        if (written <= 0) {
            _impl->failWriting(file.error() == QFileDevice::NoError ? QString() : file.errorString());
        }
        data += written;
        left -= written;
    }
}

void AtomicFileWriter::commit() {
#ifndef Q_OS_WIN
    // commit() syncs too but ignores a failure; a file system that reports the lack of space
    // only now must not get the rename.
    if (const int fd = _impl->file().handle(); fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL) {
        _impl->failWriting(QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
    if (!_impl->replacing) {
        if (!_impl->save.commit()) {
            fail(_impl->target, _impl->save.errorString());
        }
        return;
    }
    _impl->temp.close();
    if (_impl->temp.error() != QFileDevice::NoError) {
        _impl->failWriting(_impl->temp.errorString());
    }
    if (const std::error_code error = renameOverName(_impl->temp.fileName(), _impl->target)) {
        _impl->failWriting(QString::fromStdString(error.message()));
    }
    // The temporary name is free again after the rename. Removing it on destruction would find
    // nothing there, or another writer's temporary file that has taken the same name since.
    _impl->temp.setAutoRemove(false);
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

void writeFileAtomic(const QString& path, const QByteArray& data, AtName atName) {
    AtomicFileWriter writer(path, std::nullopt, atName);
    writer.write(data);
    writer.commit();
}

} // namespace vl
