#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <zlib.h>

namespace vl {

// A compressed HTTP body, inflated as it arrives, so it counts against its cap piece by piece,
// a stream cut before its end is found, and nothing past its end is read without purpose.
class Inflater {
public:
    enum class Coding {
        Gzip,    // one gzip member or more, one after the other (a zlib stream is taken too)
        Deflate, // a zlib stream, or the raw deflate data many servers send under this name
    };

    explicit Inflater(Coding coding);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Gives the inflated bytes to `out` in pieces of at most 64 KiB, so a body that inflates to
    // far more than it weighs reaches its cap one piece at a time. Throws IoError with `what`
    // when the bytes are not of the coding, including bytes after the end of the last stream
    // that do not start another gzip member.
    void feed(QByteArrayView in, const QString& what, const std::function<void(const QByteArray&)>& out);

    // The bytes so far end where a stream ends (or there were none): nothing is cut short.
    bool complete() const { return !_fed || _between; }

private:
    void inflateSome(QByteArrayView in, const QString& what,
                     const std::function<void(const QByteArray&)>& out);

    Coding _coding;
    z_stream _z{};
    bool _ready = false;
    bool _fed = false;
    bool _between = false; // a stream has ended and no byte of another has come
    QByteArray _lead;      // the first bytes of a deflate body, until they say which wrapper it has
    QByteArray _piece;
};

} // namespace vl
