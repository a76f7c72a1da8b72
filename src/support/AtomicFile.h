#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

namespace vl {

// Replaces the whole file with the data: written beside the target, flushed and renamed over it,
// so a crash or a full disk leaves either the old file or the new one, never half of one.
// Creates missing parent folders. Fails with IoError carrying the file system's text.
void writeFileAtomic(const QString& path, const QByteArray& data);

// The same for data that arrives in pieces (a download); commit() renames it into place, and
// destroying it without commit() leaves the target untouched.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const QByteArray& chunk);
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vl
