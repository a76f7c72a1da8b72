#include "ui/screens/SettingsScreen.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "core/providers/AppState.h"

namespace vl {

SettingsScreen::SettingsScreen(AppState& state, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _onClose(std::move(onClose)) {
    auto* layout = new QVBoxLayout(this);
    auto* back = new QPushButton(QStringLiteral("Back"), this);
    layout->addWidget(back);
    layout->addStretch();
    connect(back, &QPushButton::clicked, this, [this] {
        if (_onClose) {
            _onClose();
        }
    });
}

} // namespace vl
