#pragma once

#include <QString>
#include <QStringList>

#include "platform/LoginItem.h"

namespace vl {

// Run at login through an XDG autostart file, "<app name in lower case>.desktop" in the
// autostart folder. Registered means: the file exists, its Exec value is exactly the one we would
// write, and the user has not switched it off (Hidden=true or X-GNOME-Autostart-enabled=false,
// which is what the desktops' start-up settings write).
class LinuxLoginItem final : public LoginItem {
public:
    void configure(LoginEntry entry) override;
    void enable() override;
    void disable() override;
    bool isEnabled() override;

    // The autostart file of the configured entry.
    QString file() const;

private:
    LoginEntry _entry;
};

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset, empty or relative.
QString autostartDir();

// The Exec value as it stands in the file: every argument in double quotes with the quote, the
// backquote, the dollar sign and the backslash escaped by a backslash, percent signs doubled for
// the field-code rule, then the file format's string escapes (backslash, line ends, tabs).
// Quoting always keeps a path with blanks in one piece.
QString desktopExecValue(const QString& executable, const QStringList& arguments);

} // namespace vl
