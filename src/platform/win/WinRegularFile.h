#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vl::win {

// A name in a folder looked at without following it: a reparse point (a symbolic link, a
// junction, a mount point) is never opened through, a folder never opened at all, and only a
// file on disk counts. Paths are UTF-8; neither call fails.

// The whole file, when it is a regular one of at most `maxBytes`; none otherwise.
std::optional<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes);

// Sets the last-write time (milliseconds since 1970 UTC) of the regular file at the path; false
// when the name holds something else or the time cannot be set.
bool touchRegularFile(const std::string& path, std::int64_t msecsSinceEpoch);

} // namespace vl::win
