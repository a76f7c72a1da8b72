/*
 * Maps each variant to its fixed name and back.
 */
#include "core/models/AiVariant.h"

namespace vl {

QString aiVariantName(AiVariant variant) {
    return variant == AiVariant::fill ? QStringLiteral("fill") : QStringLiteral("upsample");
}

std::optional<AiVariant> aiVariantNamed(const QString& name) {
    // The lookup compares exactly, so "Fill" or " fill" gives none.
    for (const AiVariant v : {AiVariant::fill, AiVariant::upsample}) {
        if (aiVariantName(v) == name) {
            return v;
        }
    }
    return std::nullopt;
}

} // namespace vl
