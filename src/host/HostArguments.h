#pragma once

#include <string>
#include <vector>

namespace vl::host {

// One UTF-16 text (or none) to UTF-8: at most its first 32,767 units are taken; a text that is
// empty, holds an unpaired surrogate or ends in half a pair after that cut gives "".
std::string ToUtf8(const wchar_t* text);

// The process's arguments as Windows splits its command line, program path excluded, each
// through ToUtf8; one that cannot be converted keeps its place as "". No command line: none.
std::vector<std::string> CollectArguments();

} // namespace vl::host
