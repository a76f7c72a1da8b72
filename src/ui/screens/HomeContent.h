#pragma once

#include <optional>

#include <QList>
#include <QWidget>

#include "core/models/Webcam.h"

class QLabel;
class QLineEdit;
class QShortcut;
class QToolButton;

namespace vl {

class AppState;
class CropPreview;
class HomeBottomBar;
class HomeScreen;
class HomeTitleBar;
class Map3DView;
class MonitorCropRow;
class UpdateBanner;
class WebcamList;
class WebcamMap;

// The home screen's own content (everything but the settings screen): made once per visit,
// refreshed from the state and the view state on every change.
class HomeContent : public QWidget {
    Q_OBJECT
public:
    HomeContent(AppState& state, HomeScreen& screen, QWidget* parent = nullptr);

    void refresh(bool compact);
    bool compact() const { return _compact; }

    HomeTitleBar* titleBar() const { return _titleBar; }
    QWidget* body() const { return _body; }
    HomeBottomBar* bottomBar() const { return _bottomBar; }
    WebcamList* wideList() const { return _wideList; }
    QWidget* wideDivider() const { return _wideDivider; }
    QWidget* mainColumn() const { return _main; }
    UpdateBanner* banner() const { return _banner; }
    MonitorCropRow* cropRow() const { return _cropRow; }
    QWidget* mapsRow() const { return _mapsRow; }
    WebcamMap* webcamMap() const { return _map; }
    QWidget* mapDivider() const { return _mapDivider; }
    Map3DView* map3d() const { return _map3d; }
    QWidget* tab() const { return _tab; }
    QWidget* scrim() const { return _scrim; }
    QWidget* panel() const { return _panel; }
    QLabel* panelTitle() const { return _panelTitle; }
    QToolButton* panelClose() const { return _panelClose; }
    QLineEdit* searchField() const { return _search; }
    // The field's clear button; shown only while the field holds text.
    QToolButton* searchClear() const { return _searchClear; }
    WebcamList* panelList() const { return _panelList; }
    QShortcut* escape() const { return _escape; }

    // Lays the body out for its size and the current layout.
    void _placeBody();
    void _placeMain();

private:
    AppState& _state;
    HomeScreen& _screen;
    bool _compact = false;
    HomeTitleBar* _titleBar = nullptr;
    QWidget* _body = nullptr;
    HomeBottomBar* _bottomBar = nullptr;
    WebcamList* _wideList = nullptr;
    QWidget* _wideDivider = nullptr;
    QWidget* _main = nullptr;
    UpdateBanner* _banner = nullptr;
    MonitorCropRow* _cropRow = nullptr;
    QWidget* _mapsRow = nullptr;
    WebcamMap* _map = nullptr;
    QWidget* _mapDivider = nullptr;
    Map3DView* _map3d = nullptr;
    QWidget* _tab = nullptr;
    QWidget* _scrim = nullptr;
    QWidget* _panel = nullptr;
    QLabel* _panelTitle = nullptr;
    QToolButton* _panelClose = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _searchClear = nullptr;
    WebcamList* _panelList = nullptr;
    QShortcut* _escape = nullptr;

    // What the maps were last handed, so an unchanged refresh hands them nothing.
    QList<Webcam> _mapWebcams;
    int _mapSelected = -1;
    std::optional<int> _mapHovered;
};

} // namespace vl
