#pragma once

#include <string>

namespace vl::win {

// Any exported function; cast it to its real signature with functionAs.
using AnyFunction = void (*)();

// Loads the system library (once per process: it stays loaded) and finds the function in it.
// Fails with SystemFailure naming the library or the function, with Windows' own text.
AnyFunction bindLibraryFunction(const std::string& library, const std::string& function);

template <typename Function>
Function functionAs(AnyFunction f) {
    return reinterpret_cast<Function>(f);
}

} // namespace vl::win
