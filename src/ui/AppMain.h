#pragma once

namespace vl {

// The application's entry: creates the Qt application, runs start-up and the event loop, and
// gives the exit code. The arguments are UTF-8 and exclude the program path.
int appMain(int argc, const char* const* argv);

} // namespace vl
