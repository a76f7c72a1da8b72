/*
 * Keeps the program's login item as a Run entry of the current user. configure() builds the name
 * and the full command line once, and enable, disable and isEnabled pass them to the registry
 * helpers. configure() must come first, since the others use its fields.
 */
#include <string>
#include <vector>

#include <QDir>

#include "platform/LoginItem.h"
#include "platform/win/WinRunAtLogin.h"
#include "platform/winqt/WinErrorGlue.h"

namespace vl {

namespace {
class WinLoginItem final : public LoginItem {
public:
    void configure(LoginEntry entry) override {
        _name = entry.appName.toStdString();
        std::vector<std::string> arguments;
        for (const QString& argument : entry.arguments) {
            arguments.push_back(argument.toStdString());
        }
        // It is stored so that isEnabled compares against exactly the same text.
        _command = win::runCommandLine(QDir::toNativeSeparators(entry.executable).toStdString(), arguments);
    }
    void enable() override {
        callWindows([&] { win::registerRunEntry(_name, _command); });
    }
    void disable() override {
        callWindows([&] { win::unregisterRunEntry(_name); });
    }
    bool isEnabled() override {
        return callWindows([&] { return win::isRunEntryEnabled(_name, _command); });
    }

private:
    std::string _name;
    std::string _command;
};
} // namespace

LoginItem& systemLoginItem() {
    static WinLoginItem item;
    return item;
}

} // namespace vl
