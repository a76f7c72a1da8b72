#pragma once

#include <QByteArray>

// Only the declarations: the full header is 18k lines, and most files that see a Json never
// touch one. Code that builds, reads or copies values includes <nlohmann/json.hpp> itself.
#include <nlohmann/json_fwd.hpp>

namespace vl {

using Json = nlohmann::ordered_json;

// Compact JSON text (no spaces, no line end) with the members in their insertion order. Numbers
// print in their shortest round-trip form, doubles always with a fraction or exponent (1.0,
// 0.25, 1e-7, 1e+21) so a double stays a double when read back. Non-finite numbers cannot be
// written and fail with FormatError, and so do values nested deeper than maxJsonDepth.
QByteArray writeJson(const Json& value);

// The deepest nesting of arrays and objects we read or write. Copying, printing and writing a
// value recurse once per level, so JSON from outside that nests deeper could overflow the stack;
// no file or answer of ours comes near it.
constexpr int maxJsonDepth = 64;

// Parses UTF-8 JSON text; gives a discarded value (is_discarded()) when it is not valid JSON,
// nests deeper than maxJsonDepth or holds a number beyond a double's range. The depth is checked
// on the text, before any value is built.
Json parseJson(const QByteArray& text);

// The same rule for readers that report why: fails with FormatError.
Json decodeJson(const QByteArray& text);

} // namespace vl
