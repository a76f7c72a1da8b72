#pragma once

#include <set>

#include <QList>

#include "core/models/AiVariant.h"
#include "support/OrderedMap.h"

namespace vl {

// Which AI job to start next, from what already exists and what already runs. The upsample
// works on the fill result, so a missing fill is made first.
class AiPlan {
public:
    using Flags = OrderedMap<AiVariant, bool>;

    // The variants a variant needs the results of, in the order they are made.
    static QList<AiVariant> dependencies(AiVariant variant);

    // Empty, or the one variant whose job should start for the target. A variant missing from
    // a map counts as false.
    static std::set<AiVariant> startNodes(const Flags& present, const Flags& running, AiVariant target);
};

} // namespace vl
