/*
 * Passes argument strings to the library's entry as a count and a null-terminated array of
 * pointers borrowed from them for the call.
 */
#include "host/EngineProject.h"

namespace vl::host {

int callEntry(EntryFunction entry, const std::vector<std::string>& arguments) {
    std::vector<const char*> args;
    args.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        args.push_back(argument.c_str());
    }
    args.push_back(nullptr);
    return entry(static_cast<int>(arguments.size()), args.data());
}

} // namespace vl::host
