/*
 * Adapts the Windows back-end's regular-file helpers to Qt types, converting paths to native
 * separators and times to milliseconds since the epoch.
 */
#include "platform/RegularFile.h"

#include <QDir>

#include "platform/win/WinRegularFile.h"

namespace vl {

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    // A negative limit cannot become unsigned, so it yields no data at once.
    if (maxBytes < 0) {
        return std::nullopt;
    }
    const std::optional<std::string> bytes =
        win::readRegularFile(QDir::toNativeSeparators(path).toStdString(), std::uint64_t(maxBytes));
    if (!bytes) {
        return std::nullopt;
    }
    return QByteArray(bytes->data(), qsizetype(bytes->size()));
}

bool touchRegularFile(const QString& path, const QDateTime& time) {
    return win::touchRegularFile(QDir::toNativeSeparators(path).toStdString(), time.toMSecsSinceEpoch());
}

} // namespace vl
