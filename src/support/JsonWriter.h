#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace vl {

using Json = nlohmann::ordered_json;

// Compact JSON text (no spaces, no line end) with the members in their insertion order. Numbers
// print in their shortest round-trip form, doubles always with a fraction or exponent (1.0,
// 0.25, 1e-7, 1e+21) so a double stays a double when read back. Non-finite numbers cannot be
// written and fail with FormatError.
QByteArray writeJson(const Json& value);

// Parses UTF-8 JSON text; gives a discarded value (is_discarded()) when it is not valid JSON.
Json parseJson(const QByteArray& text);

} // namespace vl
