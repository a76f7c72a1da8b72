#pragma once

#include <memory>
#include <string>

namespace vl::win {

// An exclusive LockFileEx lock over the largest range a file can have, so it covers the file
// whatever its size. The file is opened sharing read, write and delete, so a second start can
// always open it and then learns from the lock alone that someone holds it. Destroying the
// object unlocks and closes; Windows also drops the lock when the process ends.
class WinFileLock {
public:
    // Gives nullptr when another handle holds the lock (or has the file open without sharing);
    // fails with SystemFailure for anything else. The path is UTF-8.
    static std::unique_ptr<WinFileLock> tryLock(const std::string& path);

    ~WinFileLock();
    WinFileLock(const WinFileLock&) = delete;
    WinFileLock& operator=(const WinFileLock&) = delete;

private:
    explicit WinFileLock(void* handle)
        : _handle(handle) {}
    void* _handle;
};

} // namespace vl::win
