/*
 * Parses the wire form of an HTTP/1.1 response: where its head ends, its status line and headers,
 * its Content-Length, and the line-shaped parts of a chunked body. headLength says how many
 * buffered bytes make up the head, parseHead turns exactly those bytes into a Head, and
 * contentLength and the Head lookups then read that result. ChunkedDecoder carries state across
 * calls: takeLine gathers bytes into _line until an LF, and endLine acts on the finished line
 * according to _state, leaving a message in _failure when the line breaks the framing.
 */
#include "support/HttpWire.h"

#include <algorithm>
#include <cctype>

#include <QList>

namespace vl::wire {

namespace {

// A chunk-size line is a few hex digits; extensions make it longer, but never like this.
constexpr qsizetype maxChunkLineBytes = 4096;

// Drops spaces and tabs from both ends, and a CR from the end only, so a value split off a CRLF
// line loses its CR.
QByteArrayView trimmed(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t')) {
        v = v.sliced(1);
    }
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
        v.chop(1);
    }
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The header-name characters: letters, digits and the symbols in extra; an empty name is rejected.
bool isToken(QByteArrayView name) {
    if (name.isEmpty()) {
        return false;
    }
    static constexpr QByteArrayView extra("!#$%&'*+-.^_`|~");
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.contains(c);
    });
}

} // namespace

QByteArray Head::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Joins the values of every header of that name with commas, as if they had arrived on one line.
QByteArray Head::joined(const QByteArray& name) const {
    QByteArray out;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            out += (out.isEmpty() ? "" : ",") + value;
        }
    }
    return out;
}

// Each comma-separated part is trimmed and compared without regard to case, so "keep-alive, Close"
// lists "close".
bool Head::lists(const QByteArray& name, const QByteArray& token) const {
    const QList<QByteArray> parts = joined(name).split(',');
    return std::any_of(parts.begin(), parts.end(), [&token](const QByteArray& part) {
        return part.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

// Gives the byte count up to and including the blank line, or -1 while that line has not arrived.
// For "HTTP/1.1 200 OK\r\n\r\n" the first LF is at 16, the next line starts at 17 with a CR and
// its LF is at 18, so the result is 19.
qsizetype headLength(QByteArrayView buffer) {
    qsizetype from = 0;
    while (true) {
        const qsizetype nl = buffer.indexOf('\n', from);
        if (nl < 0) {
            return -1;
        }
        // The blank line: LF right after the previous LF, or after a lone CR following it.
        const qsizetype lineStart = from;
        if (nl > 0 && (nl == lineStart || (nl == lineStart + 1 && buffer[lineStart] == '\r'))) {
            // A blank line at the very start of the buffer does not end the head.
            if (lineStart > 0) {
                return nl + 1;
            }
        }
        from = nl + 1;
    }
}

std::optional<Head> parseHead(QByteArrayView bytes) {
    QList<QByteArrayView> lines;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', from);
        if (nl < 0) {
            nl = bytes.size();
        }
        QByteArrayView line = bytes.sliced(from, nl - from);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines.append(line);
        from = nl + 1;
    }
    // The blank line that ends the head would otherwise be read as a header line.
    while (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    if (lines.isEmpty()) {
        return std::nullopt;
    }

    // "HTTP/1.1 200 OK": a version of two single digits, a three-digit status, any reason.
    const QByteArrayView status = lines.front();
    // Twelve bytes is the shortest form, "HTTP/1.1 200"; indices 5 and 7 are the version digits
    // and 9 to 11 the status.
    if (status.size() < 12 || !status.startsWith("HTTP/") || status[6] != '.' || status[8] != ' ' ||
        !std::isdigit(uchar(status[5])) || !std::isdigit(uchar(status[7]))) {
        return std::nullopt;
    }
    Head head;
    head.major = status[5] - '0';
    head.minor = status[7] - '0';
    const QByteArrayView code = status.sliced(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return std::isdigit(uchar(c)); }) ||
        (status.size() > 12 && status[12] != ' ') || head.major != 1) {
        return std::nullopt;
    }
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // Codes such as "099" have three digits but are not statuses.
    if (head.status < 100) {
        return std::nullopt;
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        if (line.front() == ' ' || line.front() == '\t') {
            // A folded continuation of the previous value.
            if (head.headers.isEmpty()) {
                return std::nullopt;
            }
            head.headers.back().second += ' ' + trimmed(line).toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon))) {
            return std::nullopt;
        }
        head.headers.emplaceBack(line.first(colon).toByteArray(),
                                 trimmed(line.sliced(colon + 1)).toByteArray());
    }
    return head;
}

// Gives nullopt for a malformed or self-contradicting length, and -1 when no Content-Length is
// present. Repeats must agree: "5, 5" gives 5, while "5, 6" gives nullopt.
std::optional<qint64> contentLength(const Head& head) {
    std::optional<qint64> length;
    for (const auto& [key, value] : head.headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& part : value.split(',')) {
            const QByteArray digits = part.trimmed();
            // Eighteen decimal digits always fit in a qint64, so toLongLong cannot overflow.
            if (digits.isEmpty() || digits.size() > 18 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(uchar(c)); })) {
                return std::nullopt;
            }
            const qint64 n = digits.toLongLong();
            if (length && *length != n) {
                return std::nullopt;
            }
            length = n;
        }
    }
    return length ? *length : -1;
}

// Returns how many bytes of `in` it used; 0 together with a set _failure means the body is broken.
// Reads in.front() in DataEnd, so `in` must not be empty.
qsizetype ChunkedDecoder::takeLine(QByteArrayView in) {
    // Right after a chunk's data the next byte must be CR or LF; checking the first byte reports
    // excess data without buffering a whole line of it.
    if (_state == State::DataEnd && _line.isEmpty() && in.front() != '\r' && in.front() != '\n') {
        _failure = QStringLiteral("a chunk is longer than its size line says");
        return 0;
    }
    const qsizetype nl = in.indexOf('\n');
    const qsizetype take = nl < 0 ? in.size() : nl + 1;
    // Trailer lines together are held to maxHeadBytes, less what earlier trailer lines used; a
    // size line is held to maxChunkLineBytes alone.
    const qsizetype limit = _state == State::Trailer ? maxHeadBytes - _trailerBytes : maxChunkLineBytes;
    if (_line.size() + take > limit) {
        _failure = _state == State::Trailer ? QStringLiteral("the trailer is too large")
                                            : QStringLiteral("a chunk-size line is too long");
        return 0;
    }
    _line.append(in.first(take));
    if (nl >= 0) {
        endLine();
    }
    return take;
}

void ChunkedDecoder::endLine() {
    QByteArrayView line(_line);
    line.chop(1); // the LF
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    switch (_state) {
    case State::Size: {
        qint64 size = 0;
        qsizetype i = 0;
        for (; i < line.size() && hexDigit(line[i]) >= 0; ++i) {
            // Stops at the sixteenth digit, leading zeros included; fifteen hex digits stay below
            // 2^60. For "1a;ext" the size is 26 and the rest begins with ';'.
            if (i == 15) {
                _failure = QStringLiteral("a chunk size is out of range");
                return;
            }
            size = size * 16 + hexDigit(line[i]);
        }
        const QByteArrayView rest = trimmed(line.sliced(i));
        if (i == 0 || !(rest.isEmpty() || rest.front() == ';')) {
            _failure = QStringLiteral("a chunk-size line is not hexadecimal");
            return;
        }
        _left = size;
        _state = size == 0 ? State::Trailer : State::Data;
        break;
    }
    case State::DataEnd:
        if (!line.isEmpty()) {
            _failure = QStringLiteral("a chunk is longer than its size line says");
            return;
        }
        _state = State::Size;
        break;
    // Trailer fields are counted against the limit but not kept; the first empty line ends the
    // body.
    case State::Trailer:
        _trailerBytes += _line.size();
        if (line.isEmpty()) {
            _state = State::Done;
        }
        break;
    case State::Data:
    case State::Done:
        break;
    }
    _line.clear();
}

} // namespace vl::wire
