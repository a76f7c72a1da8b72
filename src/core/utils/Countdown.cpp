/*
 * Formats time spans for the bottom bar and turns a target time into the time left, never below
 * zero.
 */
#include "core/utils/Countdown.h"

#include <chrono>

namespace vl {

QString formatCountdown(Duration left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    if (seconds < 60) {
        return QString::number(seconds) + u's';
    }
    // Example: 125 seconds gives 125 / 60 = 2 and 125 % 60 = 5, so "2m 5s".
    return QString::number(seconds / 60) + QStringLiteral("m ") + QString::number(seconds % 60) + u's';
}

Duration remainingUntil(const QDateTime& target, const QDateTime& now) {
    const qint64 ms = now.msecsTo(target);
    return Duration(ms > 0 ? ms : 0);
}

} // namespace vl
