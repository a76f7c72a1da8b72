#pragma once

namespace vl::host {

// A GUI program gets no console of its own. Started from one, it joins its parent's console, and
// the standard output and error streams that have no handle (not redirected) then write to it;
// redirected streams stay where they were sent. Without a parent console but under a debugger,
// OpenDebugConsole.
void PrepareConsole();

// A console of the program's own, with standard output and error on it.
void OpenDebugConsole();

} // namespace vl::host
