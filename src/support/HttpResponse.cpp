// Apart from httpFetch, so a program can put an exchange of its own in place of Http.cpp at
// link time (the fuzz targets do) and still read responses the same way.
#include "support/Http.h"

namespace vl {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace vl
