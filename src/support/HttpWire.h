#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "support/Http.h"

// The bytes of HTTP/1.1 as they cross the connection: a response head and the chunked transfer
// coding. Kept apart from the connection so each can be fed any bytes at all.
namespace vl::wire {

// A response head larger than this is not one we want.
constexpr qsizetype maxHeadBytes = 64 * 1024;

struct Head {
    int major = 1;
    int minor = 1;
    int status = 0;
    HttpHeaders headers;

    QByteArray header(const QByteArray& name) const;
    // Every value of that header joined by commas, as a repeated header means.
    QByteArray joined(const QByteArray& name) const;
    // Whether a comma-separated header holds `token` (letter case aside).
    bool lists(const QByteArray& name, const QByteArray& token) const;
};

// The length of the head at the start of `buffer`, blank line included, or -1 while the blank
// line has not arrived. Lines may end in CRLF or a bare LF.
qsizetype headLength(QByteArrayView buffer);

// The status line and header lines of a head found by headLength; none when it is not HTTP.
std::optional<Head> parseHead(QByteArrayView bytes);

// A Content-Length as the peer sent it: digits only, repeated values all equal. None when it is
// anything else; -1 when there is no such header.
std::optional<qint64> contentLength(const Head& head);

// The chunked transfer coding, decoded as it arrives: chunk-size lines in hexadecimal (with
// extensions after ';' ignored), each chunk's CRLF, the closing chunk and its trailers.
class ChunkedDecoder {
public:
    // Takes what it can of `in`: the chunks' data go to `out` as they come. Returns how many
    // bytes were used, which is less than given only once the body has ended (the rest belongs
    // to the connection) or when the coding is broken (see failure()).
    template <typename Out>
    qsizetype feed(QByteArrayView in, Out&& out) {
        qsizetype used = 0;
        while (used < in.size() && _state != State::Done && _failure.isEmpty()) {
            if (_state == State::Data) {
                const qsizetype n = qsizetype(std::min<qint64>(_left, in.size() - used));
                out(in.sliced(used, n));
                used += n;
                _left -= n;
                if (_left == 0) {
                    _state = State::DataEnd;
                }
                continue;
            }
            used += takeLine(in.sliced(used));
        }
        return used;
    }

    bool done() const { return _state == State::Done; }
    // Empty while the coding holds; otherwise why it does not.
    const QString& failure() const { return _failure; }

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    // Consumes bytes of a line-shaped part (a size line, the CRLF after data, a trailer).
    qsizetype takeLine(QByteArrayView in);
    void endLine();

    State _state = State::Size;
    qint64 _left = 0;
    QByteArray _line;
    qsizetype _trailerBytes = 0;
    QString _failure;
};

} // namespace vl::wire
