/*
 * Turns settings values into what services take: minutes become a capped duration, and URLs lose
 * every trailing slash.
 */
#include "core/providers/AppStateValues.h"

#include <algorithm>
#include <limits>

namespace vl {

Duration minutesSaturated(std::int64_t minutes) {
    constexpr std::int64_t msPerMinute = 60 * 1000;
    constexpr std::int64_t limit = std::numeric_limits<Duration::rep>::max() / msPerMinute;
    // Minutes at or above this bound are capped at the maximum duration rather than multiplied;
    // negative minutes become zero.
    if (minutes >= limit) {
        return Duration::max();
    }
    return Duration(std::max<std::int64_t>(minutes, 0) * msPerMinute);
}

QString withoutTrailingSlashes(QString url) {
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    return url;
}

} // namespace vl
