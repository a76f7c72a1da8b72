#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace vl {

// For a folder whose contents are ours to make but not ours alone to shape (a cache): whatever
// turns up at a name there is looked at without being followed or waited on. Only a regular
// file counts; a symbolic link (on Windows any reparse point) at the name, a FIFO, a folder or a
// device counts as nothing, whatever it leads to.

// The whole file, when it is a regular one of at most `maxBytes`; none otherwise, or when it
// cannot be read. Never blocks on what it finds and never fails.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// Sets the modification time of the regular file at the path; false when the name holds
// something else or the time cannot be set.
bool touchRegularFile(const QString& path, const QDateTime& time);

} // namespace vl
