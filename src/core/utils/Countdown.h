#pragma once

#include <QDateTime>
#include <QString>

#include "support/Clock.h"

namespace vl {

// The time left as the bottom bar shows it: whole seconds, truncated, as "59s" below a minute
// and as "2m 5s" from a minute on (no hours, no leading zeros).
QString formatCountdown(Duration left);

// The target minus now, or zero once the target has passed.
Duration remainingUntil(const QDateTime& target, const QDateTime& now);

} // namespace vl
