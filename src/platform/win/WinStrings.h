#pragma once

#include <string>
#include <string_view>

namespace vl::win {

// UTF-8 crosses the back-ends' interfaces; Win32's W functions take UTF-16. Both directions
// refuse malformed input (SystemFailure) rather than hand Windows a different name.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

} // namespace vl::win
