#pragma once

#include <QString>
#include <QStringList>

namespace vl {

// What starts when the user logs in.
struct LoginEntry {
    QString appName;    // the entry's name in the desktop's list of start-up programs
    QString executable; // absolute path
    QStringList arguments;
};

// The current user's run-at-login registration of one program. The entry is set once with
// configure(); the other calls act on it. Failures are IoError or StateError with the system's
// own text.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual void configure(LoginEntry entry) = 0;
    // Registers the entry, replacing any earlier registration of the same name.
    virtual void enable() = 0;
    // Removes the registration; one that does not exist is not an error.
    virtual void disable() = 0;
    // True when the registration starts exactly this entry and the user has not switched it off.
    virtual bool isEnabled() = 0;
};

// The registration of the platform the program runs on: the Run key of the user's registry on
// Windows, an XDG autostart file on Linux.
LoginItem& systemLoginItem();

} // namespace vl
