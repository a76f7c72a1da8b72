#pragma once

#include <string_view>

namespace vl::host {

// Whether the bytes are well-formed UTF-8: shortest forms only, no surrogate code points, nothing
// above U+10FFFF. The application takes every argument as UTF-8, so anything else must not reach it.
bool isWellFormedUtf8(std::string_view bytes);

} // namespace vl::host
