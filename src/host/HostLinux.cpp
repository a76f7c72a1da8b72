// The program: loads the application library from data/ beside itself and runs its entry.
// Qt-free, so nothing of the toolkit starts before the library does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Entry = int (*)(int, const char* const*);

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

} // namespace

int main(int argc, char** argv) {
    // An absolute path, so no library of that name from the current folder or the search path
    // is ever taken instead.
    const std::string library = executableFolder() + "/data/libapp.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "Failed to load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "vistaloom_app_main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "Failed to load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    return entry(argc - 1, args.data());
}
