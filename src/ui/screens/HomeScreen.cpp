#include "ui/screens/HomeScreen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/providers/AppState.h"

namespace vl {

HomeScreen::HomeScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    auto* layout = new QVBoxLayout(this);
    _status = new QLabel(this);
    _status->setTextFormat(Qt::PlainText);
    layout->addWidget(_status);
    connect(&_state, &AppState::changed, this, &HomeScreen::_refresh);
    _refresh();
}

void HomeScreen::_refresh() {
    _status->setText(_state.status);
}

} // namespace vl
