#pragma once

#include <stdexcept>
#include <string>

namespace vl::win {

// The Windows back-ends stay free of Qt, so they fail with these; the Qt side turns them into
// the program's own errors (winqt/WinErrorGlue.h). Texts are UTF-8.

// Windows did not do what was asked and gave no reason (a call that returned FALSE without an
// error code worth showing). Becomes StateError.
class StateFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure Windows explains itself: what we tried, ": " and the system's text for the code.
// Becomes IoError.
class SystemFailure : public std::runtime_error {
public:
    SystemFailure(const std::string& what, unsigned long code);
    unsigned long code() const { return _code; }

private:
    unsigned long _code;
};

// The system's text for a Win32 error code, without the trailing line end.
std::string systemMessage(unsigned long code);

} // namespace vl::win
