#include "core/services/WallpaperService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/utils/AppPaths.h"
#include "platform/WallpaperSetter.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"

namespace vl {

int WallpaperService::_slot = -1;
WallpaperSetter* WallpaperService::_setter = nullptr;
SerialQueue WallpaperService::_applies;

WallpaperService::SetterOverride::SetterOverride(WallpaperSetter& setter)
    : _previous(_setter) {
    _setter = &setter;
}

WallpaperService::SetterOverride::~SetterOverride() {
    _setter = _previous;
}

QCoro::Task<void> WallpaperService::apply(QString file) {
    // The desktop's tools take their time while the event loop turns; one call at a time keeps the
    // slot flip, the copies and the hand-over of two calls from interleaving.
    const auto turn = co_await _applies.turn();
    const QString copy = _copyIntoDataDir(file);
    co_await _setWindowsWallpaper(copy);
}

QString WallpaperService::_copyIntoDataDir(const QString& file) {
    const QString dir = AppPaths::dataDir();
    if (!QDir().mkpath(dir)) {
        throw IoError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(dir)));
    }
    if (_slot < 0) {
        _slot = _slotBeforeFirstCopy();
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

int WallpaperService::_slotBeforeFirstCopy() {
    const QFileInfo first(AppPaths::file(QStringLiteral("vistaloom-0.jpg")));
    const QFileInfo second(AppPaths::file(QStringLiteral("vistaloom-1.jpg")));
    // A desktop handed a path it already holds may see no change and keep the old picture, so
    // the first copy goes where the desktop is not pointed. Without either file, or with both
    // written in the same moment, nothing tells them apart and the first copy takes "vistaloom-0.jpg".
    const bool secondIsStale =
        first.exists() && (!second.exists() || second.lastModified() < first.lastModified());
    return secondIsStale ? 0 : 1;
}

QCoro::Task<void> WallpaperService::_setWindowsWallpaper(QString path) {
    WallpaperSetter& setter = _setter ? *_setter : systemWallpaperSetter();
    co_await setter.setWallpaper(path);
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
