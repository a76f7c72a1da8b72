/*
 * Wraps a file lock taken by the Windows back-end as the program's FileLock, which owns it for its
 * lifetime.
 */
#include "platform/FileLock.h"

#include <QDir>

#include "platform/win/WinFileLock.h"
#include "platform/winqt/WinErrorGlue.h"

namespace vl {

namespace {
class HeldWinFileLock final : public FileLock {
public:
    explicit HeldWinFileLock(std::unique_ptr<win::WinFileLock> lock)
        : _lock(std::move(lock)) {}

private:
    std::unique_ptr<win::WinFileLock> _lock;
};
} // namespace

std::unique_ptr<FileLock> tryLockFile(const QString& path) {
    const std::string native = QDir::toNativeSeparators(path).toStdString();
    auto lock = callWindows([&] { return win::WinFileLock::tryLock(native); });
    // A null lock from the back-end is passed on as null; failures arrive as exceptions through
    // callWindows instead.
    if (!lock) {
        return nullptr;
    }
    return std::make_unique<HeldWinFileLock>(std::move(lock));
}

} // namespace vl
