#include "core/services/WallpaperService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/utils/AppPaths.h"
#include "platform/WallpaperSetter.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"

namespace vl {

// Flipped before each copy, so the first call of a process writes "vistaloom-0.jpg".
int WallpaperService::_slot = 1;
WallpaperSetter* WallpaperService::_setter = nullptr;

WallpaperService::SetterOverride::SetterOverride(WallpaperSetter& setter)
    : _previous(_setter) {
    _setter = &setter;
}

WallpaperService::SetterOverride::~SetterOverride() {
    _setter = _previous;
}

QCoro::Task<void> WallpaperService::apply(QString file) {
    // Both steps are synchronous: one apply runs to its end before anything else on the loop.
    const QString copy = _copyIntoDataDir(file);
    _setWindowsWallpaper(copy);
    co_return;
}

QString WallpaperService::_copyIntoDataDir(const QString& file) {
    const QString dir = AppPaths::dataDir();
    if (!QDir().mkpath(dir)) {
        throw IoError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(dir)));
    }
    // The slot moves on every call, failed ones included, so the name in use never depends on
    // which earlier calls went wrong.
    _slot = 1 - _slot;
    const QString copy =
        QFileInfo(AppPaths::file(QStringLiteral("vistaloom-%1.jpg").arg(_slot))).absoluteFilePath();
    // The bytes go over unchanged whatever the format; desktops recognise pictures by content.
    // Written beside and renamed in, so the desktop never reads half a picture.
    writeFileAtomic(copy, _readWhole(file));
    try {
        writeFileAtomic(AppPaths::file(QStringLiteral("vistaloom.jpg")), _readWhole(file));
    } catch (const std::exception&) {
        // A fixed-name copy for anyone who wants the current picture; it must not cost the wallpaper.
    }
    return copy;
}

void WallpaperService::_setWindowsWallpaper(const QString& path) {
    WallpaperSetter& setter = _setter ? *_setter : systemWallpaperSetter();
    setter.setWallpaper(path);
}

QByteArray WallpaperService::_readWhole(const QString& file) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        throw IoError(
            QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(file), source.errorString()));
    }
    QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) {
        throw IoError(
            QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(file), source.errorString()));
    }
    return bytes;
}

} // namespace vl
