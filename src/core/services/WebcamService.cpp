/*
 * Finds the webcam catalogue text and turns it into Webcam values. catalogueText tries the
 * packaged asset first and then each file place in turn, stopping at the first source that reads
 * and decodes. loadWebcams accepts either a bare JSON array or an object whose "webcams" member is
 * one, and keeps only the object items in file order. Every failure along the way gives an empty
 * list, never an error.
 */
#include "core/services/WebcamService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "core/utils/PackagedAssets.h"
#include "core/utils/Utf8.h"

namespace vl {

namespace {

// Serves both as the packaged asset's key and as the first, working-folder-relative, file
// candidate.
const QString assetName = QStringLiteral("assets/webcams.json");

// The places a catalogue can lie in when the packaged one cannot be read: source trees,
// development layouts, and installations read directly.
QStringList fileCandidates() {
    const QString toolkit = QLatin1String(PackagedAssets::folderName);
    const QString cwd = QDir::currentPath();
    const QString exeDir = QCoreApplication::applicationDirPath();
    // The list order is the search order: two paths relative to the working folder, the same two
    // made absolute from it, three places beside the executable, then one fixed system folder.
    return {
        assetName,
        toolkit + QLatin1Char('/') + assetName,
        cwd + QStringLiteral("/assets/webcams.json"),
        cwd + QLatin1Char('/') + toolkit + QStringLiteral("/assets/webcams.json"),
        exeDir + QStringLiteral("/data/") + toolkit + QStringLiteral("/assets/webcams.json"),
        exeDir + QStringLiteral("/../Resources/") + toolkit + QStringLiteral("/assets/webcams.json"),
        exeDir + QStringLiteral("/assets/webcams.json"),
        QStringLiteral("/opt/vistaloom/data/") + toolkit + QStringLiteral("/assets/webcams.json"),
    };
}

// A missing file, an open failure or a read error gives none, and so does a decode that gives
// none; catalogueText then moves on to the next candidate.
std::optional<QString> readCandidate(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll hands back whatever it got, so a read that failed part-way is caught only by this
    // check.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return decodeUtf8(bytes);
}

std::optional<QString> catalogueText() {
    // A packaged asset whose bytes do not decode falls through to the file candidates instead of
    // ending the search.
    if (const auto asset = PackagedAssets::read(assetName)) {
        if (auto text = decodeUtf8(*asset)) {
            return text;
        }
    }
    for (const QString& candidate : fileCandidates()) {
        if (auto text = readCandidate(candidate)) {
            return text;
        }
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<QList<Webcam>> WebcamService::loadWebcams() {
    QList<Webcam> webcams;
    const auto text = catalogueText();
    // Text that is only whitespace counts as no catalogue.
    if (!text || text->trimmed().isEmpty()) {
        co_return webcams;
    }
    const Json root = parseJson(text->toUtf8());
    if (root.is_discarded()) {
        co_return webcams;
    }
    // The list is the root itself for a bare array, or the root object's "webcams" member; an
    // object without that member gives an empty list.
    const Json* list = &root;
    if (root.is_object()) {
        const auto it = root.find("webcams");
        if (it == root.end()) {
            co_return webcams;
        }
        list = &*it;
    }
    if (!list->is_array()) {
        co_return webcams;
    }
    for (const auto& item : *list) {
        // Items that are not objects, such as numbers or strings, are skipped, so Webcam::fromJson
        // only ever sees objects.
        if (item.is_object()) {
            webcams.append(Webcam::fromJson(item));
        }
    }
    co_return webcams;
}

} // namespace vl
