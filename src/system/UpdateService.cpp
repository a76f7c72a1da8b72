#include "system/UpdateService.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "core/utils/AppPaths.h"
#include "support/AtomicFile.h"
#include "support/BuildConfig.h"
#include "support/Errors.h"
#include "support/Http.h"
#include "support/JsonWriter.h"

namespace vl {

using namespace std::chrono_literals;

namespace {

// The site may take its time before answering, but once it answers a transfer that goes quiet
// for this long is a dead connection (a laptop that slept), not a slow one.
constexpr Duration headLimit = 30s;
constexpr Duration stallLimit = 30s;
// An installer announced without a length may not fill the disk: no installer of ours comes near.
constexpr qint64 maxInstallerBytes = qint64(512) << 20;

const QString appVersion = QString::fromUtf8(build::appVersion);

// The last segment of a path or URL path, whichever separator the publisher used; trailing
// separators do not count as an empty last segment.
QString baseNameOf(const QString& name) {
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == u'/' || name[end - 1] == u'\\')) {
        --end;
    }
    qsizetype start = end;
    while (start > 0 && name[start - 1] != u'/' && name[start - 1] != u'\\') {
        --start;
    }
    return name.mid(start, end - start);
}

// The strict last segment: a name that ends in a separator names a folder, not an installer.
QString lastSegment(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return name.mid(cut + 1);
}

const QRegularExpression* patternFor(const QString& key) {
    for (const auto& entry : artifactPatterns()) {
        if (entry.key == key) {
            return &entry.pattern;
        }
    }
    return nullptr;
}

bool matchesWhole(const QRegularExpression* pattern, const QString& baseName) {
    return pattern && pattern->match(baseName).hasMatch();
}

HttpRequest siteRequest(const QString& url) {
    HttpRequest r;
    r.url = QUrl(url);
    r.headers.emplaceBack("User-Agent", "vistaloom");
    r.headTimeout = headLimit;
    r.stallTimeout = stallLimit;
    r.maxRedirects = 5;
    return r;
}

std::optional<QStringDecoder> decoderFor(QByteArray charset) {
    charset = charset.trimmed().toLower();
    if (charset == "us-ascii" || charset == "ascii") {
        // ASCII is a subset of Latin-1, which also keeps a stray high byte readable.
        charset = "iso-8859-1";
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        return std::nullopt;
    }
    return decoder;
}

// The body as text in the charset its Content-Type names. Without a charset, or with one we do
// not know, JSON is UTF-8 and anything else Latin-1, which never fails on any byte.
QString bodyText(const HttpResponse& response) {
    const QList<QByteArray> parts = response.header("Content-Type").split(';');
    const QByteArray mimeType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        if (auto decoder = decoderFor(value)) {
            return decoder->decode(response.body);
        }
        break;
    }
    if (mimeType == "application/json") {
        return QString::fromUtf8(response.body);
    }
    return QString::fromLatin1(response.body);
}

std::int64_t versionPart(const QString& digits) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, 10);
    if (!ok) {
        throw FormatError(QStringLiteral("Version part out of range: %1").arg(digits));
    }
    return value;
}

UpdateCheck upToDate(UpdateSource source) {
    return UpdateCheck{std::nullopt, std::nullopt, source, std::nullopt};
}

UpdateCheck undecided(QString error) {
    return UpdateCheck{std::nullopt, std::nullopt, UpdateSource::none, std::move(error)};
}

} // namespace

const QList<ArtifactPattern>& artifactPatterns() {
    static const QList<ArtifactPattern> patterns = [] {
        // Built without Unicode properties, so \d and \w mean ASCII digits and word characters.
        const auto anyCase = QRegularExpression::CaseInsensitiveOption;
        return QList<ArtifactPattern>{
            {QStringLiteral("linux"),
             QRegularExpression(QStringLiteral(R"(^vistaloom_(?:(\d+\.\d+\.\d+)_)?amd64\.deb$)"))},
            {QStringLiteral("windows"),
             QRegularExpression(QStringLiteral(R"(^vistaloom(?:-(\d+\.\d+\.\d+)-)?x64\.exe$)"), anyCase)},
            {QStringLiteral("macos"),
             QRegularExpression(QStringLiteral(R"(^vistaloom(?:-(\d+\.\d+\.\d+))?[-\w]*\.(pkg|dmg)$)"),
                                anyCase)},
            {QStringLiteral("android"),
             QRegularExpression(QStringLiteral(R"(^vistaloom(?:-(\d+\.\d+\.\d+))?\.apk$)"), anyCase)},
        };
    }();
    return patterns;
}

UpdateService::UpdateService(QString baseUrl, Clock& clock, QString platformKey,
                             std::shared_ptr<InstallerLauncher> launcher, QString publisher)
    : _baseUrl(std::move(baseUrl))
    , _clock(clock)
    , _platformKey(std::move(platformKey))
    , _launcher(std::move(launcher))
    , _publisher(std::move(publisher)) {
    while (_baseUrl.endsWith(u'/')) {
        _baseUrl.chop(1);
    }
}

UpdateService::~UpdateService() = default;

QString UpdateService::defaultPublisher() {
    return QString::fromUtf8(build::updatePublisher);
}

QCoro::Task<UpdateCheck> UpdateService::check() {
    // One session for both requests, so the page can reuse the manifest's connection; it closes
    // when this frame ends, whichever way the check ends.
    HttpSession session;
    try {
        co_return co_await _decide(session);
    } catch (const std::exception& e) {
        co_return undecided(printedForm(e));
    } catch (...) {
        co_return undecided(QStringLiteral("Unknown failure"));
    }
}

QCoro::Task<UpdateCheck> UpdateService::_decide(HttpSession& session) {
    const std::optional<UpdateManifest> manifest = co_await _fetchManifest(session);
    if (manifest) {
        if (!isNewer(manifest->latest, appVersion)) {
            co_return upToDate(UpdateSource::manifest);
        }
        if (const QString* entry = manifest->artifacts.find(_platformKey)) {
            co_return UpdateCheck{manifest->latest, baseNameOf(*entry), UpdateSource::manifest, std::nullopt};
        }
    }

    const std::optional<QString> page = co_await _fetchPage(session);
    if (page) {
        QStringList kept;
        for (const QString& name : artifactLinksFromHtml(*page)) {
            if (matchesPlatform(name, _platformKey)) {
                kept.append(name);
            }
        }
        const std::optional<UpdateArtifact> newest = newestArtifact(kept, _platformKey);
        if (!newest) {
            if (!kept.isEmpty()) {
                co_return upToDate(UpdateSource::html);
            }
            co_return undecided(QStringLiteral("No ") + _platformKey +
                                QStringLiteral(" artifact published at ") + _baseUrl);
        }
        if (!isNewer(newest->version, appVersion)) {
            co_return upToDate(UpdateSource::html);
        }
        co_return UpdateCheck{newest->version, newest->fileName, UpdateSource::html, std::nullopt};
    }

    if (!manifest) {
        co_return undecided(QStringLiteral("Could not reach ") + _baseUrl +
                            QStringLiteral(" (no updates.json or page HTML)"));
    }
    co_return undecided(QStringLiteral("updates.json lists no ") + _platformKey +
                        QStringLiteral(" artifact and the page could not be read"));
}

QCoro::Task<std::optional<QString>> UpdateService::_fetchText(HttpSession& session, QString url) {
    HttpRequest request = siteRequest(url);
    request.session = &session;
    const HttpResponse response = co_await httpFetch(_clock, std::move(request));
    if (response.status != 200) {
        co_return std::nullopt;
    }
    co_return bodyText(response);
}

QCoro::Task<std::optional<UpdateManifest>> UpdateService::_fetchManifest(HttpSession& session) {
    const std::optional<QString> text =
        co_await _fetchText(session, _baseUrl + QStringLiteral("/updates.json"));
    if (!text) {
        co_return std::nullopt;
    }
    co_return parseManifest(*text);
}

QCoro::Task<std::optional<QString>> UpdateService::_fetchPage(HttpSession& session) {
    co_return co_await _fetchText(session, _baseUrl + QStringLiteral("/"));
}

std::optional<UpdateManifest> UpdateService::parseManifest(const QString& text) {
    const Json doc = parseJson(text.toUtf8());
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }

    UpdateManifest manifest;
    if (const auto artifacts = doc.find("artifacts"); artifacts != doc.end() && artifacts->is_object()) {
        for (const auto& [key, value] : artifacts->items()) {
            if (!value.is_string()) {
                continue;
            }
            const QString name = QString::fromStdString(value.get<std::string>()).trimmed();
            if (!name.isEmpty()) {
                manifest.artifacts.insertOrAssign(QString::fromStdString(key), name);
            }
        }
    }

    if (const auto latest = doc.find("latest"); latest != doc.end() && !latest->is_null()) {
        const QString version =
            QString::fromStdString(latest->is_string() ? latest->get<std::string>() : latest->dump())
                .trimmed();
        if (parseVersion(version)) {
            manifest.latest = version;
            return manifest;
        }
    }

    // Without a usable "latest" the newest file listed stands for the release.
    std::optional<QString> best;
    for (const auto& [key, name] : manifest.artifacts) {
        const std::optional<QString> version = versionFromFilename(name);
        if (version && (!best || isNewer(*version, *best))) {
            best = version;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    manifest.latest = *best;
    return manifest;
}

QStringList UpdateService::artifactLinksFromHtml(const QString& html) {
    static const QRegularExpression href(QStringLiteral(R"(href\s*=\s*["']([^"'<>]+)["'])"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    QSet<QString> seen;
    for (auto it = href.globalMatch(html); it.hasNext();) {
        QString link = it.next().captured(1);
        if (const qsizetype q = link.indexOf(u'?'); q >= 0) {
            link.truncate(q);
        }
        if (const qsizetype h = link.indexOf(u'#'); h >= 0) {
            link.truncate(h);
        }
        const QString name = baseNameOf(link);
        if (name.startsWith(QStringLiteral("vistaloom")) && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

bool UpdateService::matchesPlatform(const QString& name, const QString& platformKey) {
    return matchesWhole(patternFor(platformKey), baseNameOf(name.trimmed()));
}

std::optional<UpdateArtifact> UpdateService::newestArtifact(const QStringList& names,
                                                            const QString& platformKey) {
    const QRegularExpression* pattern = patternFor(platformKey);
    std::optional<UpdateArtifact> best;
    for (const QString& name : names) {
        const QString base = baseNameOf(name.trimmed());
        if (!matchesWhole(pattern, base)) {
            continue;
        }
        const std::optional<QString> version = versionFromFilename(name, platformKey);
        if (!version) {
            continue;
        }
        // Only a strictly newer version replaces the best, so the earlier of two equals stays.
        if (!best || isNewer(*version, best->version)) {
            best = UpdateArtifact{base, *version};
        }
    }
    return best;
}

std::optional<QString> UpdateService::versionFromFilename(const QString& name,
                                                          const std::optional<QString>& platformKey) {
    const QString base = baseNameOf(name.trimmed());
    for (const auto& entry : artifactPatterns()) {
        if (platformKey && entry.key != *platformKey) {
            continue;
        }
        const QRegularExpressionMatch match = entry.pattern.match(base);
        if (!match.hasMatch()) {
            continue;
        }
        // The first pattern that takes the name decides, also when it carries no version.
        if (match.capturedStart(1) >= 0 && parseVersion(match.captured(1))) {
            return match.captured(1);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ParsedVersion> UpdateService::parseVersion(const QString& text) {
    static const QRegularExpression leading(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    QString version = text.trimmed();
    if (const qsizetype plus = version.indexOf(u'+'); plus >= 0) {
        version.truncate(plus); // build metadata never orders versions
    }
    const QRegularExpressionMatch match = leading.match(version);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto part = [&](int group) {
        return match.capturedStart(group) >= 0 ? versionPart(match.captured(group)) : 0;
    };
    return ParsedVersion{part(1), part(2), part(3)};
}

bool UpdateService::isNewer(const QString& version, const QString& than) {
    const std::optional<ParsedVersion> a = parseVersion(version);
    const std::optional<ParsedVersion> b = parseVersion(than);
    if (!a || !b) {
        return false;
    }
    if (a->major != b->major) {
        return a->major > b->major;
    }
    if (a->minor != b->minor) {
        return a->minor > b->minor;
    }
    return a->patch > b->patch;
}

QCoro::Task<QString> UpdateService::download(QString fileName) {
    const QString base = lastSegment(fileName.trimmed());
    if (!matchesWhole(patternFor(_platformKey), base)) {
        throw StateError(QStringLiteral("Not a %1 installer name: %2").arg(_platformKey, fileName));
    }

    const QString folder = AppPaths::file(QStringLiteral("update"));
    if (!QDir().mkpath(folder)) {
        throw IoError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(folder)));
    }
    const QString target = folder + u'/' + base;

    // The installer goes to disk piece by piece as it arrives; it is never held whole in memory.
    // It is written beside its name and renamed into place only once whole, so a cut download
    // never passes for an installer, and an earlier download of the same name stays until then.
    std::optional<AtomicFileWriter> file;
    qint64 limit = maxInstallerBytes;
    qint64 written = 0;
    HttpRequest request = siteRequest(_baseUrl + u'/' + base);
    // As sent, so the declared length is the installer's own.
    request.headers.emplaceBack("Accept-Encoding", "identity");
    const QString url = request.url.toString(QUrl::RemoveUserInfo);
    request.onHead = [&](const HttpResponse& head) {
        if (head.status != 200) {
            return; // nothing is written for an error page
        }
        bool declared = false;
        const qint64 length = head.header("Content-Length").trimmed().toLongLong(&declared);
        if (declared && length >= 0) {
            limit = length;
        }
        file.emplace(target);
    };
    request.onBody = [&](const QByteArray& chunk) {
        if (!file) {
            return;
        }
        if (chunk.size() > limit - written) {
            throw IoError(QStringLiteral("Response from %1 is larger than %2 bytes").arg(url).arg(limit));
        }
        written += chunk.size();
        file->write(chunk);
    };
    const HttpResponse response = co_await httpFetch(_clock, std::move(request));
    if (response.status != 200) {
        throw StateError(QStringLiteral("Download failed: HTTP ") + QString::number(response.status) +
                         QStringLiteral(" for ") + base);
    }
    if (!file) {
        throw IoError(QStringLiteral("No body for %1").arg(base)); // only a broken transport gets here
    }
    file->commit();
    co_return target;
}

QCoro::Task<void> UpdateService::apply(QString file) {
    const QString path = QFileInfo(file).absoluteFilePath();
    _launcher->verifyAndStart(path, _publisher);
    co_return;
}

} // namespace vl
