/*
 * Hosts either the home content or the settings screen in a zero-margin vertical layout, and keeps
 * whichever is shown in step with the app state. _build swaps the two according to the view state.
 * _refresh pushes the compact flag into the home content whenever the state changes, a view
 * operation runs, or a resize crosses the compact threshold. The view operations only change
 * fields of _view. Settings changes then go through _build, and panel and search changes through
 * _refresh.
 */
#include "ui/screens/HomeScreen.h"

#include <QVBoxLayout>

#include "core/providers/AppState.h"
#include "ui/screens/HomeContent.h"
#include "ui/screens/SettingsScreen.h"
#include "ui/screens/WebcamList.h"

namespace vl {

HomeScreen::HomeScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // Every state change is read into the content; while settings are shown _content is null and
    // the refresh does nothing.
    connect(&_state, &AppState::changed, this, &HomeScreen::_refresh);
    _build();
}

HomeScreen::~HomeScreen() = default;

bool HomeScreen::isCompactSize(QSize size) {
    // Compact when narrower than 768 or taller than wide: 1000x800 is wide, while 700x500 and
    // 900x1000 are both compact.
    return size.width() < 768 || size.width() < size.height();
}

bool HomeScreen::isCompact() const {
    return isCompactSize(size());
}

void HomeScreen::_build() {
    // The widget whose button asked for the change may still be inside its click handler, so
    // the one leaving goes once control is back in the event loop.
    if (_view._settingsOpen) {
        if (_content) {
            _content->hide();
            _content->deleteLater();
            _content = nullptr;
        }
        if (!_settings) {
            // Made only when absent, so opening settings again keeps the existing screen and what
            // is typed in its fields.
            _settings = new SettingsScreen(
                _state,
                [self = QPointer<HomeScreen>(this)] {
                    if (self) {
                        self->closeSettings();
                    }
                },
                this);
            _layout->addWidget(_settings);
            _settings->show();
        }
        // No refresh here, since no home content exists while settings are shown.
        return;
    }
    if (_settings) {
        _settings->hide();
        _settings->deleteLater();
        _settings = nullptr;
    }
    // An existing content is reused, so only a return from settings builds a new one.
    if (!_content) {
        _content = new HomeContent(_state, *this, this);
        _layout->addWidget(_content);
        _content->show();
    }
    _refresh();
}

void HomeScreen::_refresh() {
    // Hiding a widget under the pointer reports a hover change at once, which notifies again
    // while this refresh is still running; that one runs when this one is done.
    if (_refreshing) {
        _refreshAgain = true;
        return;
    }
    _refreshing = true;
    // At most four passes: a nested notification only sets _refreshAgain, and each pass that
    // raised it gets one more, so a refresh that keeps re-triggering itself stops after the
    // fourth.
    for (int round = 0; round < 4; ++round) {
        _refreshAgain = false;
        if (_content) {
            _content->refresh(isCompact());
        }
        if (!_refreshAgain) {
            break;
        }
    }
    _refreshing = false;
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a flip between compact and wide refreshes; resizes that stay within one layout do not.
    if (_content && _content->compact() != isCompact()) {
        _refresh();
    }
}

void HomeScreen::openSettings() {
    _view._settingsOpen = true;
    _build();
}

// Reached from the settings screen's close callback; _build then removes that screen with
// deleteLater, not at once, while its handler is still running.
void HomeScreen::closeSettings() {
    _view._settingsOpen = false;
    _build();
}

void HomeScreen::openPanel() {
    _view._locationsOpen = true;
    _refresh();
}

void HomeScreen::togglePanel() {
    _view._locationsOpen = !_view._locationsOpen;
    _refresh();
}

void HomeScreen::closePanel() {
    _view._locationsOpen = false;
    _refresh();
}

void HomeScreen::clearSearch() {
    _view._searchText.clear();
    _refresh();
}

void HomeScreen::searchEdited(const QString& text) {
    _view._searchText = text;
    _refresh();
}

WebcamList* HomeScreen::buildWebcamList(bool isPopover, QWidget* parent) {
    AppState* state = &_state;
    QPointer<HomeScreen> self(this);
    return new WebcamList(
        [state, self, isPopover](int index) {
            state->select(index);
            if (isPopover && self) {
                self->closePanel();
            }
        },
        [state](std::optional<int> index) { state->setHoveredIndex(index); }, parent);
}

} // namespace vl
