#include "host/HostConsole.h"

#include <cstdio>
#include <iostream>

#include <windows.h>

#include <io.h>

namespace vl::host {

namespace {

// Whether a C stream writes to something: a GUI program's streams that nobody redirected have no
// operating-system handle behind them, and anything written to them is lost.
bool hasHandle(FILE* stream) {
    const int descriptor = _fileno(stream);
    if (descriptor < 0) {
        return false;
    }
    const intptr_t handle = _get_osfhandle(descriptor);
    return handle != -1 && handle != -2 && handle != 0;
}

void bindToConsole(FILE* stream, int fallbackDescriptor) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) {
        _dup2(_fileno(stdout), fallbackDescriptor);
    }
}

// The C++ streams share the C streams' buffers; after a reopen they must start clean, since a
// write that failed before left them in a failed state.
void resynchroniseStreams() {
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
    std::clog.clear();
    std::wcout.clear();
    std::wcerr.clear();
    std::wclog.clear();
}

} // namespace

void PrepareConsole() {
    const bool outputHandled = hasHandle(stdout);
    const bool errorHandled = hasHandle(stderr);
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!outputHandled) {
            bindToConsole(stdout, 1);
        }
        if (!errorHandled) {
            bindToConsole(stderr, 2);
        }
        resynchroniseStreams();
    } else if (IsDebuggerPresent()) {
        OpenDebugConsole();
    }
}

void OpenDebugConsole() {
    if (!AllocConsole()) {
        return;
    }
    bindToConsole(stdout, 1);
    bindToConsole(stderr, 2);
    resynchroniseStreams();
}

} // namespace vl::host
