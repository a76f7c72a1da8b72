#pragma once

#include <functional>

#include <QWidget>

namespace vl {

class AppState;

// The settings screen; it replaces the whole home screen while open.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(AppState& state, std::function<void()> onClose, QWidget* parent = nullptr);

private:
    AppState& _state;
    std::function<void()> _onClose;
};

} // namespace vl
