// Apart from httpFetch, so a program can put an exchange of its own in place of Http.cpp at
// link time (the fuzz targets do) and still read responses the same way.
#include "support/Http.h"

#include <algorithm>

namespace vl {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void growWithin(QByteArray& body, qsizetype more, qint64 cap) {
    const qsizetype needed = body.size() + more;
    if (needed > body.capacity()) {
        body.reserve(qsizetype(
            std::min<qint64>(std::max<qint64>(cap, needed), std::max<qint64>(needed, 2 * body.capacity()))));
    }
}

} // namespace vl
