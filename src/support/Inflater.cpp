#include "support/Inflater.h"

#include <utility>

#include "support/Errors.h"

namespace vl {

namespace {

constexpr qsizetype pieceBytes = 64 * 1024;

// RFC 1950's two-byte header: deflate with a window of at most 32 KiB, and a check that makes
// the pair a multiple of 31. Raw deflate data rarely starts with such a pair.
bool isZlibHeader(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

} // namespace

Inflater::Inflater(Coding coding)
    : _coding(coding) {}

Inflater::~Inflater() {
    if (_ready) {
        inflateEnd(&_z);
    }
}

void Inflater::feed(QByteArrayView in, const QString& what,
                    const std::function<void(const QByteArray&)>& out) {
    if (in.isEmpty()) {
        return;
    }
    _fed = true;
    if (_ready) {
        inflateSome(in, what, out);
        return;
    }
    int windowBits = MAX_WBITS + 32; // 32 on top: the gzip or the zlib wrapper, whichever it is
    if (_coding == Coding::Deflate) {
        // Which wrapper, if any, shows in the first two bytes; they belong to the stream too.
        _lead.append(in);
        if (_lead.size() < 2) {
            return;
        }
        windowBits = isZlibHeader(uchar(_lead[0]), uchar(_lead[1])) ? MAX_WBITS : -MAX_WBITS;
    }
    if (inflateInit2(&_z, windowBits) != Z_OK) {
        throw IoError(what);
    }
    _ready = true;
    if (_coding == Coding::Deflate) {
        const QByteArray lead = std::exchange(_lead, {});
        inflateSome(lead, what, out);
    } else {
        inflateSome(in, what, out);
    }
}

void Inflater::inflateSome(QByteArrayView in, const QString& what,
                           const std::function<void(const QByteArray&)>& out) {
    _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    _z.avail_in = static_cast<uInt>(in.size());
    bool pending = false; // the last call filled the piece: zlib may hold more output
    while (_z.avail_in > 0 || pending) {
        if (_between) {
            if (_coding != Coding::Gzip) {
                throw IoError(what);
            }
            // Another gzip member; anything else after the last one is not part of the body.
            if (inflateReset2(&_z, MAX_WBITS + 16) != Z_OK) {
                throw IoError(what);
            }
            _between = false;
        }
        _piece.resize(pieceBytes);
        _z.next_out = reinterpret_cast<Bytef*>(_piece.data());
        _z.avail_out = static_cast<uInt>(_piece.size());
        const int result = inflate(&_z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            throw IoError(what);
        }
        const qsizetype produced = _piece.size() - qsizetype(_z.avail_out);
        pending = _z.avail_out == 0;
        if (produced > 0) {
            _piece.resize(produced);
            out(_piece);
        }
        if (result == Z_STREAM_END) {
            _between = true;
            pending = false;
        } else if (result == Z_BUF_ERROR && produced == 0) {
            break;
        }
    }
}

} // namespace vl
