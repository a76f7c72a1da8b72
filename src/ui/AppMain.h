#pragma once

namespace vl {

// The application's entry: creates the Qt application and the main window, runs start-up and
// the event loop, and gives the exit code: 0 once the window was destroyed (the tray's "Exit")
// or another instance took this start over, 1 when the toolkit or the window cannot start.
// The arguments are UTF-8 and exclude the program path; Qt never sees them.
int appMain(int argc, const char* const* argv);

} // namespace vl
