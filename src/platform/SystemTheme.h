#pragma once

#include <functional>
#include <memory>

namespace vl {

// The desktop's light or dark preference for applications. Unknown or odd answers count as
// light.
class SystemTheme {
public:
    // Told true for dark, false for light.
    using Listener = std::function<void(bool dark)>;

    virtual ~SystemTheme() = default;

    // The preference as last read; false until the first answer.
    virtual bool isDark() const = 0;
    // Reads the preference and keeps following it: the listener hears the first answer and
    // every change after it, on the event loop, for as long as this object lives.
    virtual void watch(Listener listener) = 0;

    // The platform's reader.
    static std::unique_ptr<SystemTheme> create();
};

} // namespace vl
