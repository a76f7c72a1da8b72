/*
 * Resolves asset paths under one root folder, either a folder set through setRoot or
 * data/app_assets beside the executable, and reads whole files from there.
 */
#include "core/utils/PackagedAssets.h"

#include <QCoreApplication>
#include <QFile>

namespace vl {

namespace {
QString& overrideRoot() {
    static QString root;
    return root;
}
} // namespace

QString PackagedAssets::root() {
    if (!overrideRoot().isEmpty()) {
        return overrideRoot();
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/") + QLatin1String(folderName);
}

void PackagedAssets::setRoot(const QString& folder) {
    overrideRoot() = folder;
}

QString PackagedAssets::path(const QString& name) {
    return root() + QLatin1Char('/') + name;
}

std::optional<QByteArray> PackagedAssets::read(const QString& name) {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    // readAll can return what it got before a read error; checking error() turns that into none
    // rather than a truncated asset.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return data;
}

} // namespace vl
