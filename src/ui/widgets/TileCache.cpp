#include "ui/widgets/TileCache.h"

#include <algorithm>
#include <vector>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/RegularFile.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"

namespace vl {

namespace {

// The first line of every file of ours; a file without it is not read as a tile.
constexpr char magic[] = "vistaloom tile 1";
// Room for the lines before the body: the address and a few header fields.
constexpr qint64 headRoom = 64 * 1024;
// The headers a stored tile keeps: what asks the server about it, and what says how long it
// stays fresh (a 304 may change either).
const char* const keptNames[] = {"ETag", "Last-Modified", "Cache-Control", "Expires"};
// The largest delta-seconds a cache needs to tell apart: about 68 years.
constexpr qint64 maxDeltaSeconds = 2147483648LL;

bool sameName(const QByteArray& a, const char* b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// All values of a header, joined as HTTP lets a repeated field be joined.
QByteArray joined(const HttpHeaders& headers, const char* name) {
    QByteArrayList values;
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            values.append(value.trimmed());
        }
    }
    return values.join(", ");
}

std::optional<QByteArray> first(const HttpHeaders& headers, const char* name) {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value.trimmed();
        }
    }
    return std::nullopt;
}

std::optional<qint64> deltaSeconds(const QByteArray& text) {
    if (text.isEmpty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return text.size() > 10 ? maxDeltaSeconds : std::min(text.toLongLong(), maxDeltaSeconds);
}

struct CacheControl {
    bool noStore = false;
    bool noCache = false;
    bool maxAgeGiven = false;
    std::optional<qint64> maxAge; // none when given but not a number: stale, to be safe
};

CacheControl cacheControl(const HttpHeaders& headers) {
    CacheControl cc;
    for (const QByteArray& part : joined(headers, "Cache-Control").split(',')) {
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = (eq < 0 ? part : part.left(eq)).trimmed().toLower();
        QByteArray argument = eq < 0 ? QByteArray() : part.mid(eq + 1).trimmed();
        if (argument.size() >= 2 && argument.startsWith('"') && argument.endsWith('"')) {
            argument = argument.mid(1, argument.size() - 2);
        }
        if (name == "no-store") {
            cc.noStore = true;
        } else if (name == "no-cache") {
            cc.noCache = true; // also naming fields: we keep no field apart, so the whole tile
        } else if (name == "max-age" && !cc.maxAgeGiven) {
            cc.maxAgeGiven = true;
            cc.maxAge = deltaSeconds(argument);
        }
    }
    return cc;
}

int monthOf(const QString& name) {
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    return int(months.indexOf(name)) + 1;
}

// An HTTP date in the form servers send, or in one of the two older forms a server may still
// use; invalid otherwise (an Expires of "0" among them, which means "already expired").
QDateTime httpDate(const std::optional<QByteArray>& value) {
    if (!value) {
        return {};
    }
    const QString text = QString::fromLatin1(*value).simplified();
    static const QRegularExpression fixed(
        QStringLiteral(R"(^[A-Za-z]{3}, (\d{2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT$)"));
    static const QRegularExpression rfc850(
        QStringLiteral(R"(^[A-Za-z]+, (\d{2})-([A-Za-z]{3})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) GMT$)"));
    static const QRegularExpression asctime(
        QStringLiteral(R"(^[A-Za-z]{3} ([A-Za-z]{3}) (\d{1,2}) (\d{2}):(\d{2}):(\d{2}) (\d{4})$)"));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (const auto m = fixed.match(text); m.hasMatch()) {
        day = m.captured(1).toInt();
        month = monthOf(m.captured(2));
        year = m.captured(3).toInt();
        hour = m.captured(4).toInt(), minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    } else if (const auto m = rfc850.match(text); m.hasMatch()) {
        day = m.captured(1).toInt();
        month = monthOf(m.captured(2));
        year = m.captured(3).toInt();
        year += year < 70 ? 2000 : 1900;
        hour = m.captured(4).toInt(), minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    } else if (const auto m = asctime.match(text); m.hasMatch()) {
        month = monthOf(m.captured(1));
        day = m.captured(2).toInt();
        hour = m.captured(3).toInt(), minute = m.captured(4).toInt(), second = m.captured(5).toInt();
        year = m.captured(6).toInt();
    } else {
        return {};
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    return QDateTime(date, time, Qt::UTC);
}

// The kept headers of a response, in a fixed order; a value that would break the file's lines
// is left out (a parser never gives one, but the file must stay readable).
HttpHeaders keptHeaders(const HttpHeaders& headers) {
    HttpHeaders kept;
    for (const char* name : keptNames) {
        const QByteArray value =
            sameName(name, "Cache-Control") ? joined(headers, name) : first(headers, name).value_or("");
        if (!value.isEmpty() && !value.contains('\n') && !value.contains('\r')) {
            kept.append({QByteArray(name), value});
        }
    }
    return kept;
}

} // namespace

TileCache::TileCache(QString dir, qint64 maxBytes, qint64 maxEntryBytes, Clock& clock)
    : _dir(std::move(dir))
    , _maxBytes(maxBytes)
    , _maxEntryBytes(maxEntryBytes)
    , _clock(clock) {}

QString TileCache::_path(const QUrl& url) const {
    const QByteArray name = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return _dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".tile");
}

std::optional<TileCache::Entry> TileCache::find(const QUrl& url) {
    // Only a file of ours counts: whatever else turns up at the name (a link, a FIFO, a folder)
    // is neither followed nor waited on, and the tile is fetched and written in its place.
    const QString path = _path(url);
    const std::optional<QByteArray> read = readRegularFile(path, _maxEntryBytes + headRoom);
    if (!read) {
        return std::nullopt;
    }
    const QByteArray& bytes = *read;
    const qsizetype headEnd = bytes.indexOf("\n\n");
    if (headEnd < 0) {
        return std::nullopt;
    }
    const QByteArrayList lines = bytes.left(headEnd).split('\n');
    bool timeRead = false;
    const qint64 freshUntil = lines.value(2).toLongLong(&timeRead);
    if (lines.size() < 3 || lines[0] != magic || lines[1] != url.toEncoded() || !timeRead) {
        return std::nullopt;
    }
    Entry entry;
    entry.freshUntil = QDateTime::fromMSecsSinceEpoch(freshUntil, Qt::UTC);
    for (qsizetype i = 3; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            entry.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
        }
    }
    entry.body = bytes.mid(headEnd + 2);
    // The file's time is when the tile was last used, so eviction takes the least used first.
    touchRegularFile(path, _clock.now());
    return entry;
}

bool TileCache::isFresh(const Entry& entry) const {
    return _clock.now() < entry.freshUntil;
}

HttpHeaders TileCache::validators(const Entry& entry) {
    HttpHeaders out;
    if (const auto tag = first(entry.headers, "ETag")) {
        out.append({QByteArray("If-None-Match"), *tag});
    }
    if (const auto modified = first(entry.headers, "Last-Modified")) {
        out.append({QByteArray("If-Modified-Since"), *modified});
    }
    return out;
}

QDateTime TileCache::freshUntil(const HttpHeaders& headers, const QDateTime& receivedAt) {
    const CacheControl cc = cacheControl(headers);
    if (cc.noStore || cc.noCache) {
        return receivedAt;
    }
    // Times the server states are measured against its own Date, so a clock of ours that is off
    // does not shorten or stretch them.
    const QDateTime date = httpDate(first(headers, "Date"));
    const QDateTime base = date.isValid() ? date : receivedAt;
    qint64 lifetimeMs = 0;
    if (cc.maxAgeGiven) {
        lifetimeMs = cc.maxAge.value_or(0) * 1000;
    } else if (const auto expires = first(headers, "Expires")) {
        const QDateTime at = httpDate(expires);
        lifetimeMs = at.isValid() ? base.msecsTo(at) : 0;
    } else if (const QDateTime modified = httpDate(first(headers, "Last-Modified")); modified.isValid()) {
        // What has not changed for long is likely not to change soon: a tenth of its age.
        lifetimeMs = std::max<qint64>(0, modified.msecsTo(base)) / 10;
    }
    // Time it already spent in caches on the way.
    const qint64 ageMs = deltaSeconds(first(headers, "Age").value_or("")).value_or(0) * 1000;
    if (lifetimeMs - ageMs <= 0) {
        return receivedAt;
    }
    return receivedAt.addMSecs(lifetimeMs - ageMs);
}

void TileCache::store(const QUrl& url, const HttpResponse& response) {
    if (cacheControl(response.headers).noStore || response.body.size() > _maxEntryBytes) {
        remove(url);
        return;
    }
    _write(url, response.body, keptHeaders(response.headers), freshUntil(response.headers, _clock.now()));
}

void TileCache::refresh(const QUrl& url, const Entry& entry, const HttpResponse& notModified) {
    // The answer's fields replace the kept ones of the same name; its Date and Age date it.
    HttpHeaders merged;
    for (const char* name : keptNames) {
        const HttpHeaders& from = first(notModified.headers, name) ? notModified.headers : entry.headers;
        for (const auto& [key, value] : from) {
            if (sameName(key, name)) {
                merged.append({key, value});
            }
        }
    }
    if (cacheControl(merged).noStore) {
        remove(url);
        return;
    }
    HttpHeaders dated = merged;
    for (const char* name : {"Date", "Age"}) {
        if (const auto value = first(notModified.headers, name)) {
            dated.append({QByteArray(name), *value});
        }
    }
    _write(url, entry.body, keptHeaders(merged), freshUntil(dated, _clock.now()));
}

void TileCache::remove(const QUrl& url) {
    QFile::remove(_path(url));
}

void TileCache::_write(const QUrl& url, const QByteArray& body, const HttpHeaders& headers,
                       const QDateTime& freshUntil) {
    QByteArray bytes = QByteArray(magic) + '\n' + url.toEncoded() + '\n' +
                       QByteArray::number(freshUntil.toMSecsSinceEpoch()) + '\n';
    for (const auto& [name, value] : headers) {
        bytes += name + ": " + value + '\n';
    }
    bytes += '\n' + body;
    const QString path = _path(url);
    try {
        writeFileAtomic(path, bytes, AtName::Replace);
    } catch (const IoError&) {
        // The tile is on the screen all the same; the file, if there was one, is as it was.
        return;
    }
    // Last used now, like a tile that is read.
    touchRegularFile(path, _clock.now());
    if (_bytes) {
        *_bytes += bytes.size();
    }
    _trimIfDue();
}

void TileCache::_trimIfDue() {
    // The folder is looked at once per cache and then only when what was written since may have
    // taken it past the cap; never on every tile.
    if (_bytes && *_bytes <= _maxBytes) {
        return;
    }
    struct File {
        QDateTime used;
        qint64 size;
        QString path;
    };
    std::vector<File> files;
    qint64 total = 0;
    // Every file below the folder counts, so what a crash or an earlier cache left there goes
    // too, the oldest first.
    QDirIterator it(_dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.push_back({info.lastModified(), info.size(), info.filePath()});
        total += info.size();
    }
    if (total > _maxBytes) {
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.used < b.used; });
        // A tenth below the cap, so the next few tiles do not each cost a look at the folder.
        const qint64 goal = _maxBytes - _maxBytes / 10;
        for (const File& f : files) {
            if (total <= goal) {
                break;
            }
            if (QFile::remove(f.path)) {
                total -= f.size;
            }
        }
    }
    _bytes = total;
}

} // namespace vl
