/*
 * Picks the job to start by walking a variant's dependency chain backward until it reaches a
 * variant whose own dependencies are all present.
 */
#include "core/models/AiPlan.h"

#include <optional>

namespace vl {

namespace {

// A variant with no entry in the map reads as false, the same as an explicit false.
bool flag(const AiPlan::Flags& flags, AiVariant variant) {
    const bool* value = flags.find(variant);
    return value && *value;
}

} // namespace

QList<AiVariant> AiPlan::dependencies(AiVariant variant) {
    if (variant == AiVariant::upsample) {
        return {AiVariant::fill};
    }
    return {};
}

std::set<AiVariant> AiPlan::startNodes(const Flags& present, const Flags& running, AiVariant target) {
    // The chain is two long, so this ends after at most two rounds.
    for (;;) {
        // A target that already runs or exists needs no job, even when its dependency is missing.
        // For example, with upsample as target, fill absent and fill running, the second round
        // returns empty.
        if (flag(running, target) || flag(present, target)) {
            return {};
        }
        std::optional<AiVariant> missing;
        for (const AiVariant dependency : dependencies(target)) {
            if (!flag(present, dependency)) {
                missing = dependency;
                break;
            }
        }
        if (!missing) {
            return {target};
        }
        // The first missing dependency becomes the new target. For upsample with no fill, this
        // gives fill, which has no dependencies, so the result is {fill}.
        target = *missing;
    }
}

} // namespace vl
