#pragma once

#include <optional>

#include <QString>

namespace vl {

// The two AI treatments of a webcam picture; upsample works on the fill result.
enum class AiVariant { fill, upsample };

// "fill" or "upsample": the name in event names, status texts and the state file.
QString aiVariantName(AiVariant variant);
// The variant of that exact name, or none.
std::optional<AiVariant> aiVariantNamed(const QString& name);

} // namespace vl
