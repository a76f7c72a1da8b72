#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/screens/HomeContent.h"
#include "ui/screens/SettingsScreen.h"

class QVBoxLayout;

namespace vl {

class AppState;
class WebcamList;

// The main screen: title bar, locations, crop row, maps and the bottom bar, or the settings
// screen in their place. Its widgets are made once per showing of the window (and again after
// a visit to settings); each change of the state or of the view state is read into them, so
// focus, scroll positions, the maps and the crop preview survive every refresh.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(AppState& state, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // The view state's operations; each refreshes the screen at once.
    void openSettings();
    void closeSettings();
    void openPanel();
    void togglePanel();
    void closePanel();
    void clearSearch();
    void searchEdited(const QString& text);
    // A location list wired to the state; inside the compact panel a row tap also closes it.
    WebcamList* buildWebcamList(bool isPopover, QWidget* parent);

    bool settingsOpen() const { return _view._settingsOpen; }
    bool locationsOpen() const { return _view._locationsOpen; }
    const QString& searchText() const { return _view._searchText; }
    // The layout the current size asks for.
    bool isCompact() const;
    static bool isCompactSize(QSize size);

    // Null while the settings screen is shown.
    HomeContent* content() const { return _content; }
    // Null while the home content is shown.
    SettingsScreen* settingsScreen() const { return _settings; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What only the screen knows; lost when the window hides and the screen goes.
    struct HomeScreenState {
        bool _settingsOpen = false;
        bool _locationsOpen = false;
        QString _searchText;
    };

    void _build();
    void _refresh();

    AppState& _state;
    HomeScreenState _view;
    QVBoxLayout* _layout = nullptr;
    QPointer<HomeContent> _content;
    QPointer<SettingsScreen> _settings;
    bool _refreshing = false;
    bool _refreshAgain = false;
};

} // namespace vl
