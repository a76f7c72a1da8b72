#pragma once

#include <QByteArray>
#include <QList>

#include "support/Http.h"

namespace vl::fuzz {

// The link-time seam in place of Http.cpp: httpFetch answers from a script instead of the
// network. A script is a list of answers separated by lines "~~~"; each answer is a first line
// and the body after it. The first line is a status code and, optionally after a space, the
// Content-Type; "X" instead makes the exchange fail as an unreachable peer, "T" as a time-out.
// An exchange after the last answer fails as a broken connection.
void setScript(const QByteArray& script);

// The requests made since the script was set.
const QList<HttpRequest>& requests();

} // namespace vl::fuzz
