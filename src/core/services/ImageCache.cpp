#include "core/services/ImageCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/services/WebcamService.h"
#include "core/utils/AppPaths.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"

namespace vl {

namespace {
constexpr qint64 freshSeconds = 300;
} // namespace

QCoro::Task<QString> ImageCache::getOrDownload(Webcam webcam, bool force) {
    const QString dir = AppPaths::dataDir();
    if (!QDir().mkpath(dir)) {
        throw IoError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(dir)));
    }
    const QString target = joinPath(dir, webcam.fileName());

    if (!force) {
        const QFileInfo info(target);
        if (info.exists()) {
            // Truncated toward zero, so a file from the future counts as fresh.
            const qint64 age = info.lastModified().msecsTo(_clock.now()) / 1000;
            if (age < freshSeconds) {
                co_return target;
            }
            QFile stale(target);
            if (!stale.remove()) {
                throw IoError(QStringLiteral("Cannot delete %1: %2")
                                  .arg(QDir::toNativeSeparators(target), stale.errorString()));
            }
        }
    }

    const std::optional<QByteArray> body = co_await WebcamService::download(_clock, webcam);
    if (!body) {
        throw StateError(QStringLiteral("Failed to download ") + webcam.uri);
    }
    // Written beside the target and renamed over it: overlapping downloads of one webcam and a
    // failed write leave either the old picture or a whole new one, never a truncated file.
    writeFileAtomic(target, *body);
    co_return target;
}

} // namespace vl
