#pragma once

#include <memory>

#include <QString>

namespace vl {

// An exclusive lock on a whole file, shared with no other process. Destroying it releases the
// lock and closes the file; the file stays on disk. The operating system drops the lock when the
// process ends, however it ends, so a crash never leaves it behind.
class FileLock {
public:
    virtual ~FileLock() = default;
};

// Opens the file for writing (created when missing, emptied once locked) and takes the lock
// without waiting. Gives nullptr when another holder has it; fails with IoError carrying the
// system's text for anything else (a folder that cannot be written, say), so the caller can tell
// "someone else runs" from "this cannot work here".
std::unique_ptr<FileLock> tryLockFile(const QString& path);

} // namespace vl
