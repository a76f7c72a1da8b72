/*
 * Root widget that applies the system's light or dark theme and follows its changes. It builds or
 * deletes the home screen as the visible flag turns on or off.
 */
#include "ui/shell/VistaloomApp.h"

#include <QVBoxLayout>

#include "platform/SystemTheme.h"
#include "ui/config/Theme.h"
#include "ui/screens/HomeScreen.h"
#include "ui/shell/AppStateHolder.h"
#include "ui/shell/ObservableBool.h"

namespace vl {

VistaloomApp::VistaloomApp(ObservableBool& visible, AppStateHolder& holder,
                           std::unique_ptr<SystemTheme> systemTheme, QWidget* parent)
    : QWidget(parent)
    , _holder(holder)
    , _systemTheme(std::move(systemTheme)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Light until the system says otherwise; a switch only repaints, so every screen keeps its
    // view state.
    Theme::apply(_systemTheme && _systemTheme->isDark());
    if (_systemTheme) {
        _systemTheme->watch([](bool dark) {
            // Reapplies only on a real switch, so a repeated report of the same scheme does
            // nothing.
            if (dark != Theme::scheme().dark) {
                Theme::apply(dark);
            }
        });
    }

    connect(&visible, &ObservableBool::changed, this, &VistaloomApp::_onVisible);
    // Called once by hand because changed fires only on later transitions; a shell that starts
    // shown gets its screen now.
    _onVisible(visible.value());
}

VistaloomApp::~VistaloomApp() = default;

HomeScreen* VistaloomApp::homeScreen() const {
    return _home;
}

void VistaloomApp::_onVisible(bool visible) {
    if (!visible) {
        // The QPointer clears on deletion, so the next true builds a fresh screen.
        delete _home;
        return;
    }
    if (!_home) {
        _home = new HomeScreen(_holder.read(), this);
        layout()->addWidget(_home);
    }
}

} // namespace vl
