#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include "support/Clock.h"
#include "support/Http.h"

namespace vl {

// Map tiles on disk, one file per address, kept as HTTP caching allows: a tile is fresh for as
// long as the response that brought it said, and a stale one still serves as the answer to
// "has it changed?" and as the tile to show when the server cannot be reached. Every file is
// replaced whole or not at all, so a full disk never costs a tile that was there.
class TileCache {
public:
    struct Entry {
        QByteArray body;
        QDateTime freshUntil;
        HttpHeaders headers; // the validators and freshness fields it came with
    };

    // `maxBytes` bounds the whole folder; the least recently used files go first. A stored file
    // larger than `maxEntryBytes` (and its few header lines) is taken for a damaged one.
    TileCache(QString dir, qint64 maxBytes, qint64 maxEntryBytes, Clock& clock);

    // The tile kept for the address; none when there is none or its file cannot be read.
    std::optional<Entry> find(const QUrl& url);
    bool isFresh(const Entry& entry) const;

    // Request headers that ask the server whether the kept tile is still current.
    static HttpHeaders validators(const Entry& entry);

    // Keeps the tile of a 200 response, unless the response forbids storing it; then an older
    // one of the address goes too. A file that cannot be written leaves the old one as it was.
    void store(const QUrl& url, const HttpResponse& response);
    // A 304 answer to the validators: the kept tile is current again, for as long as it says.
    void refresh(const QUrl& url, const Entry& entry, const HttpResponse& notModified);
    void remove(const QUrl& url);

    // When a response received at `receivedAt` stops being fresh (at `receivedAt` or before:
    // stale from the start).
    static QDateTime freshUntil(const HttpHeaders& headers, const QDateTime& receivedAt);

private:
    QString _path(const QUrl& url) const;
    void _write(const QUrl& url, const QByteArray& body, const HttpHeaders& headers,
                const QDateTime& freshUntil);
    void _trimIfDue();

    QString _dir;
    qint64 _maxBytes;
    qint64 _maxEntryBytes;
    Clock& _clock;
    // What the folder holds at most, counted since the last look at it; none before the first.
    std::optional<qint64> _bytes;
};

} // namespace vl
