#pragma once

#include <cstdint>

#include <QString>

#include "support/Clock.h"

namespace vl {

// How the state turns settings values into what its services are built with; start-up and the
// settings operations must agree on both.

// A number of minutes as a duration; a huge poll time-out from the settings file must not wrap
// around into a short one.
Duration minutesSaturated(std::int64_t minutes);

// The URL without any trailing "/".
QString withoutTrailingSlashes(QString url);

} // namespace vl
