/*
 * Names the update sources for logs and tests.
 */
#include "core/models/UpdateCheck.h"

namespace vl {

QString toString(UpdateSource source) {
    switch (source) {
    case UpdateSource::manifest:
        return QStringLiteral("UpdateSource.manifest");
    case UpdateSource::html:
        return QStringLiteral("UpdateSource.html");
    case UpdateSource::none:
        // none falls through to the shared return below, as does any value outside the enum.
        break;
    }
    return QStringLiteral("UpdateSource.none");
}

} // namespace vl
