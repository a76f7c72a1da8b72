#include "support/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "support/Errors.h"

namespace vl {

struct AtomicFileWriter::Impl {
    QSaveFile file;
};

namespace {
[[noreturn]] void fail(const QString& path, const QString& text) {
    throw IoError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), text));
}
} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path, std::optional<QFileDevice::Permissions> permissions)
    : _impl(std::make_unique<Impl>()) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        fail(path, QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(parent)));
    }
    _impl->file.setFileName(path);
    if (!_impl->file.open(QIODevice::WriteOnly)) {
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
    if (_impl->file.write(chunk) != chunk.size()) {
        const QString text = _impl->file.errorString();
        _impl->file.cancelWriting();
        fail(_impl->file.fileName(), text);
    }
}

void AtomicFileWriter::commit() {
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
