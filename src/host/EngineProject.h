#pragma once

#include <string>
#include <vector>

namespace vl::host {

// What the program runs: the application library in "data" beside the executable, the function
// it exports and the arguments that function gets. The library finds its packaged assets itself
// (data/app_assets, PackagedAssets::folderName) and Qt needs no ICU data file, so neither is here.
struct EngineProject {
    // Absolute: the executable's folder joined with "data" and the library's file name, so no
    // library of that name from the current folder or the search path is taken instead.
#if defined(_WIN32)
    std::wstring applicationLibrary;
#else
    std::string applicationLibrary;
#endif
    // A shared library has no `main` of its own to enter; it exports this C function instead.
    std::string entryPoint = "vistaloom_app_main";
    // UTF-8, the program path excluded; one that cannot be converted is "" in its place.
    std::vector<std::string> entryArguments;
};

// The library's export: int vistaloom_app_main(int count, const char* const* args).
using EntryFunction = int (*)(int, const char* const*);

// Calls the entry with the arguments as a count and a null-terminated array; gives its result.
int callEntry(EntryFunction entry, const std::vector<std::string>& arguments);

} // namespace vl::host
