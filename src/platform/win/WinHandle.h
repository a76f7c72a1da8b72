#pragma once

#include <windows.h>

namespace vl::win {

// Closes the handle when the scope ends. Windows calls give either nullptr or
// INVALID_HANDLE_VALUE for no handle, depending on the call, so neither is closed.
class Handle {
public:
    explicit Handle(HANDLE handle)
        : _handle(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return _handle; }

private:
    HANDLE _handle;
};

} // namespace vl::win
