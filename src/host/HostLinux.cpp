// The program on Linux: loads the application library from data/ beside itself and runs its
// entry. Qt-free, so nothing of the toolkit starts before the library does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "host/EngineProject.h"
#include "host/Utf8Check.h"

namespace {

std::string executableFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return ".";
    }
    std::string path(buffer.data(), static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// dlerror() names the library itself ("<path>: cannot open shared object file: ..."); the line
// names it once already.
std::string loaderText(const std::string& library) {
    const char* error = dlerror();
    std::string text = error != nullptr ? error : "unknown error";
    const std::string prefix = library + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        text.erase(0, prefix.size());
    }
    return text;
}

int loadFailure(const std::string& library) {
    const std::string text = loaderText(library);
    std::fprintf(stderr, "Failed to load %s: %s\n", library.c_str(), text.c_str());
    return 1;
}

int run(const vl::host::EngineProject& project) {
    void* handle = dlopen(project.applicationLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return loadFailure(project.applicationLibrary);
    }
    auto entry = reinterpret_cast<vl::host::EntryFunction>(dlsym(handle, project.entryPoint.c_str()));
    if (entry == nullptr) {
        return loadFailure(project.applicationLibrary);
    }
    // The library stays loaded: its threads and exit handlers may still run after the entry.
    return vl::host::callEntry(entry, project.entryArguments);
}

} // namespace

int main(int argc, char** argv) {
    vl::host::EngineProject project;
    project.applicationLibrary = executableFolder() + "/data/libapp.so";
    // Every argument keeps its place; bytes that are not UTF-8 become "" rather than reach a
    // library that takes them as UTF-8.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        project.entryArguments.push_back(vl::host::isWellFormedUtf8(argument) ? argument : std::string());
    }
    return run(project);
}
