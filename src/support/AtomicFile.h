#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace vl {

// What a write does when the name already holds a symbolic link, or something that is not a file.
enum class AtName {
    // A link is followed and its target replaced, so a file the user keeps elsewhere and linked
    // here stays where the user put it.
    FollowLink,
    // The name itself is replaced, whatever it holds: a link (never its target), a FIFO, a folder
    // and all in it. For a folder that only the program fills, such as a cache, where something
    // planted must not be written through.
    Replace,
};

// Replaces the whole file with the data: written beside the target, flushed and renamed over it,
// so a crash or a full disk leaves either the old file or the new one, never half of one.
// Creates missing parent folders. Fails with IoError carrying the file system's text.
void writeFileAtomic(const QString& path, const QByteArray& data);

// The same with the file's rights set before any byte is written, so data meant for the owner
// alone is never readable by others, not even while it is being written.
void writeFileAtomic(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions);

// The same, doing with what the name holds as `atName` says.
void writeFileAtomic(const QString& path, const QByteArray& data, AtName atName);

// The same for data that arrives in pieces (a download); commit() renames it into place, and
// destroying it without commit() leaves the target untouched.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString& path,
                              std::optional<QFileDevice::Permissions> permissions = std::nullopt,
                              AtName atName = AtName::FollowLink);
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
