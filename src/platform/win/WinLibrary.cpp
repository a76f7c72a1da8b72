#include "platform/win/WinLibrary.h"

#include <windows.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinStrings.h"

namespace vl::win {

AnyFunction bindLibraryFunction(const std::string& library, const std::string& function) {
    // Never freed: the bound function must stay valid for the life of the process.
    HMODULE module = LoadLibraryW(toWide(library).c_str());
    if (module == nullptr) {
        throw SystemFailure("Cannot load " + library, GetLastError());
    }
    FARPROC address = GetProcAddress(module, function.c_str());
    if (address == nullptr) {
        throw SystemFailure("Cannot find " + function + " in " + library, GetLastError());
    }
    // FARPROC is only a placeholder type; the caller knows the real signature.
    return reinterpret_cast<AnyFunction>(reinterpret_cast<void*>(address));
}

} // namespace vl::win
