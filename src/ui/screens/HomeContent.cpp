/*
 * Builds the home screen under the title bar and above the bottom bar, where the body between them
 * is placed by hand in one of two layouts. The wide layout puts a fixed webcam list column and a
 * divider left of the main column. The compact layout lets the main column fill the body and adds
 * a "Locations" tab, a scrim and a side panel holding a search field and a second list. Both sets
 * of widgets are made once, and `refresh` chooses which are shown, pushes the state into every
 * child and then places them. `_placeBody` and `_placeMain` set all the geometry, and the `Placed`
 * containers call them again on every resize.
 */
#include "ui/screens/HomeContent.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/providers/AppState.h"
#include "ui/config/Icons.h"
#include "ui/config/Theme.h"
#include "ui/screens/HomeBottomBar.h"
#include "ui/screens/HomeScreen.h"
#include "ui/screens/HomeTitleBar.h"
#include "ui/screens/UpdateBanner.h"
#include "ui/screens/WebcamList.h"
#include "ui/widgets/Divider.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Map3DView.h"
#include "ui/widgets/MonitorCropRow.h"
#include "ui/widgets/PanelSurface.h"
#include "ui/widgets/Placed.h"
#include "ui/widgets/Raised.h"
#include "ui/widgets/RoundedBox.h"
#include "ui/widgets/Scrim.h"
#include "ui/widgets/WebcamMap.h"

namespace vl {

namespace {

// Width of the wide layout's list column; the divider takes the next pixel and the main column
// starts one pixel further.
constexpr int listWidth = 340;
// Used for the 3D view whenever no webcam is selected, both at construction and in every refresh.
constexpr double defaultLat = 39.0;
constexpr double defaultLng = -98.0;
constexpr int defaultRange = 2500;

// The label passes mouse events through, so a click on an icon inside the tab still reaches the
// tab.
QLabel* iconLabel(char16_t icon, int size, Theme::Role color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Icons::font(size));
    label->setText(Icons::text(icon));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::use(label, {{QPalette::WindowText, color}});
    return label;
}

// The tooltip also becomes the accessible name, so a button made with an empty tooltip gets no
// name from here.
QToolButton* iconButton(char16_t icon, int size, const QString& tooltip, QWidget* parent) {
    auto* button = new IconButton(parent);
    button->setAutoRaise(true);
    button->setFont(Icons::font(size));
    button->setText(Icons::text(icon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    Theme::use(button, {{QPalette::ButtonText, &ColorScheme::onSurfaceVariant}});
    return button;
}

} // namespace

HomeContent::HomeContent(AppState& state, HomeScreen& screen, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _screen(screen) {
    HomeScreen* home = &_screen;
    AppState* s = &_state;

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // Both title bar actions go to the screen, which owns the panel's open state and the settings
    // page.
    _titleBar = new HomeTitleBar([home] { home->togglePanel(); }, [home] { home->openSettings(); }, this);
    page->addWidget(_titleBar);
    auto* body = new Placed(this);
    // The body has no layout; each resize places its children again through `_placeBody`.
    body->onResize = [this] { _placeBody(); };
    Theme::fill(body, &ColorScheme::surface);
    _body = body;
    page->addWidget(_body, 1);
    _bottomBar = new HomeBottomBar(
        _state, [home] { home->openSettings(); }, this);
    page->addWidget(_bottomBar);

    // Wide layout: the list as a fixed column.
    _wideList = _screen.buildWebcamList(false, _body);
    _wideDivider = new Divider(_body);

    // The main column, the same in both layouts.
    auto* main = new Placed(_body);
    // The main column and the maps row both re-place through `_placeMain`, so a resize at either
    // level keeps the maps split current.
    main->onResize = [this] { _placeMain(); };
    _main = main;
    _banner = new UpdateBanner(_state, _main);
    _cropRow = new MonitorCropRow(_state, _main);
    auto* mapsRow = new Placed(_main);
    mapsRow->onResize = [this] { _placeMain(); };
    _mapsRow = mapsRow;
    // Snapshot of the inputs the 2D map was built from; `refresh` compares against it to skip
    // needless rebuilds.
    _mapWebcams = _state.webcams;
    _mapSelected = _state.selectedIndex;
    _mapHovered = _state.hoveredIndex;
    _map = new WebcamMap(
        _state.webcams, _state.selectedIndex, _state.hoveredIndex, [s](int index) { s->select(index); },
        [s](std::optional<int> index) { s->setHoveredIndex(index); }, _mapsRow);
    _mapDivider = new Divider(_mapsRow);
    const std::optional<Webcam> selected = _state.selected();
    // The range is clamped into int before narrowing, so a negative range gives 0 and one beyond
    // int's maximum gives that maximum.
    _map3d = new Map3DView(selected ? selected->lat : defaultLat, selected ? selected->lng : defaultLng,
                           selected ? static_cast<int>(std::clamp<std::int64_t>(
                                          selected->range, 0, std::numeric_limits<int>::max()))
                                    : defaultRange,
                           _state.mapsApiKey, false, _state.clock(), _mapsRow);

    // Compact layout: the tab, and the panel over a scrim.
    auto* tab = new Raised(true, _body);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setAccessibleName(QStringLiteral("Locations"));
    auto* tabRow = new QHBoxLayout(tab);
    tabRow->setContentsMargins(10, 6, 6, 6);
    tabRow->setSpacing(4);
    tabRow->addWidget(iconLabel(Icons::place, 18, &ColorScheme::onSurface, tab));
    auto* tabText = new QLabel(QStringLiteral("Locations"), tab);
    tabText->setTextFormat(Qt::PlainText);
    tabText->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::use(tabText, {{QPalette::WindowText, &ColorScheme::onSurface}});
    tabRow->addWidget(tabText);
    tabRow->addWidget(iconLabel(Icons::chevronRight, 18, &ColorScheme::onSurface, tab));
    // The tab only asks the screen to open the panel; `refresh` then hides the tab and shows the
    // scrim and panel.
    connect(tab, &QAbstractButton::clicked, this, [home] { home->openPanel(); });
    _tab = tab;

    _scrim = new Scrim([home] { home->closePanel(); }, _body);

    _panel = new PanelSurface(_body);
    auto* panel = new QVBoxLayout(_panel);
    panel->setContentsMargins(0, 0, 1, 0);
    panel->setSpacing(0);
    auto* header = new QWidget(_panel);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 6, 6, 6);
    headerRow->setSpacing(6);
    headerRow->addWidget(iconLabel(Icons::place, 20, &ColorScheme::onSurfaceVariant, header));
    _panelTitle = new QLabel(header);
    _panelTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = _panelTitle->font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    _panelTitle->setFont(titleFont);
    Theme::use(_panelTitle, {{QPalette::WindowText, &ColorScheme::onSurface}});
    headerRow->addWidget(_panelTitle, 1);
    _panelClose = iconButton(Icons::close, 20, QStringLiteral("Close"), header);
    _panelClose->setFixedSize(32, 32);
    connect(_panelClose, &QToolButton::clicked, this, [home] { home->closePanel(); });
    headerRow->addWidget(_panelClose);
    panel->addWidget(header);
    auto* headerLine = new Divider(_panel);
    headerLine->setFixedHeight(1);
    panel->addWidget(headerLine);

    auto* fieldBox = new QWidget(_panel);
    auto* fieldPad = new QVBoxLayout(fieldBox);
    fieldPad->setContentsMargins(10, 8, 10, 8);
    auto* field = new RoundedBox(6, fieldBox);
    field->setObjectName(QStringLiteral("searchFrame"));
    field->setEdge(RoundedBox::Edge::Control, &ColorScheme::outline);
    auto* fieldRow = new QHBoxLayout(field);
    // Two pixels clear of the edge, which the focus outline takes.
    fieldRow->setContentsMargins(8, 2, 4, 2);
    fieldRow->setSpacing(4);
    fieldRow->addWidget(iconLabel(Icons::search, 18, &ColorScheme::onSurfaceVariant, field));
    _search = new QLineEdit(field);
    _search->setFrame(false);
    // The field draws no frame and no fill of its own: the rounded frame around it does.
    Theme::use(_search, {{QPalette::Base, &ColorScheme::surfaceContainerLow},
                         {QPalette::Text, &ColorScheme::onSurface},
                         {QPalette::PlaceholderText, &ColorScheme::onSurfaceVariant}});
    field->setFocusWatched(_search);
    _search->setPlaceholderText(QStringLiteral("Search locations…"));
    _search->setAccessibleName(QStringLiteral("Search locations"));
    fieldRow->addWidget(_search, 1);
    _searchClear = iconButton(Icons::clear, 16, QString(), field);
    _searchClear->setFixedSize(24, 24);
    fieldRow->addWidget(_searchClear);
    fieldPad->addWidget(field);
    panel->addWidget(fieldBox);
    // `textEdited` fires only for the user's own edits, not for `setText`, so the text that
    // `refresh` copies back does not call `searchEdited` again.
    connect(_search, &QLineEdit::textEdited, this, [home](const QString& text) { home->searchEdited(text); });
    connect(_searchClear, &QToolButton::clicked, this, [home] { home->clearSearch(); });

    _panelList = _screen.buildWebcamList(true, _panel);
    panel->addWidget(_panelList, 1);

    // Only the compact body binds a key: Escape, wherever the focus is inside it.
    _escape = new QShortcut(QKeySequence(Qt::Key_Escape), _body);
    // With this context the shortcut fires only while the focus is in the body or one of its
    // children.
    _escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(_escape, &QShortcut::activated, this, [home] {
        if (home->locationsOpen() && home->isCompact()) {
            home->closePanel();
        }
    });

    // The first refresh runs here, so the constructed widget already shows the layout the screen
    // reports.
    _compact = _screen.isCompact();
    refresh(_compact);
}

void HomeContent::refresh(bool compact) {
    _compact = compact;
    // The panel counts as open only in the compact layout; in the wide layout the screen's open
    // flag hides it.
    const bool panelOpen = compact && _screen.locationsOpen();
    const std::optional<Webcam> selected = _state.selected();

    _titleBar->refresh(compact, _screen.locationsOpen(),
                       selected ? std::optional<QString>(selected->displayName()) : std::nullopt);

    _wideList->setVisible(!compact);
    _wideDivider->setVisible(!compact);
    // Each list is refreshed only while it is shown, so the hidden layout's list does no work.
    if (!compact) {
        _wideList->refresh(_state.webcams, _state.selectedIndex, _state.hoveredIndex, _screen.searchText());
    }
    _tab->setVisible(compact && !panelOpen);
    _scrim->setVisible(panelOpen);
    _panel->setVisible(panelOpen);
    // Escape acts only while the focus is inside the body, so an opened panel takes it into
    // its search field, where the user types next anyway.
    _searchWantsFocus = panelOpen && (_searchWantsFocus || !_panelShown);
    _panelShown = panelOpen;
    // In the wide layout there is no panel to close, so Escape is left free for other widgets.
    _escape->setEnabled(compact);
    if (panelOpen) {
        const QString title =
            QStringLiteral("Locations (") + QString::number(_state.webcams.size()) + QStringLiteral(")");
        if (_panelTitle->text() != title) {
            _panelTitle->setText(title);
        }
        // Set only when it differs, so typing keeps its cursor through every refresh.
        if (_search->text() != _screen.searchText()) {
            _search->setText(_screen.searchText());
        }
        _searchClear->setVisible(!_screen.searchText().isEmpty());
        _panelList->refresh(_state.webcams, _state.selectedIndex, _state.hoveredIndex, _screen.searchText());
    }

    _banner->setVisible(_state.hasUpdate());
    // The tab lies over the banner's left end; the banner's text starts beyond it.
    _banner->setLeadingInset(compact ? _tab->sizeHint().width() : 0);
    if (_state.hasUpdate()) {
        _banner->refresh();
    }
    _cropRow->refresh();

    // This compares the list's data pointer and size, not its elements, so a list that is
    // unchanged and shares its data with the snapshot never rebuilds the map.
    const bool mapInputsChanged = _state.webcams.constData() != _mapWebcams.constData() ||
                                  _state.webcams.size() != _mapWebcams.size() ||
                                  _state.selectedIndex != _mapSelected || _state.hoveredIndex != _mapHovered;
    if (mapInputsChanged) {
        _mapWebcams = _state.webcams;
        _mapSelected = _state.selectedIndex;
        _mapHovered = _state.hoveredIndex;
        _map->rebuild(_state.webcams, _state.selectedIndex, _state.hoveredIndex);
    }
    const double lat = selected ? selected->lat : defaultLat;
    const double lng = selected ? selected->lng : defaultLng;
    const int range =
        selected
            ? static_cast<int>(std::clamp<std::int64_t>(selected->range, 0, std::numeric_limits<int>::max()))
            : defaultRange;
    // The 3D view rebuilds only when one of its inputs differs, and the open panel is handed to it
    // as its hidden input.
    if (lat != _map3d->lat() || lng != _map3d->lng() || range != _map3d->range() ||
        _state.mapsApiKey != _map3d->apiKey() || panelOpen != _map3d->isHiddenInput()) {
        _map3d->rebuild(lat, lng, range, _state.mapsApiKey, panelOpen);
    }

    _bottomBar->refresh();
    // Placing comes after every visibility change above, because `_placeMain` skips a hidden
    // banner.
    _placeBody();
    // Focus comes last, once the panel has its geometry and the search field can be visible.
    _focusSearchIfAsked();
}

// While the window is not yet shown the field is not visible, so a focus request from `refresh`
// waits for this event.
void HomeContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _focusSearchIfAsked();
}

void HomeContent::_focusSearchIfAsked() {
    if (_searchWantsFocus && _search->isVisible()) {
        _searchWantsFocus = false;
        _search->setFocus(Qt::OtherFocusReason);
    }
}

void HomeContent::_placeBody() {
    const int w = _body->width();
    const int h = _body->height();
    // Compact: the tab sits 14 pixels down at the left edge, and the raise order puts the panel
    // over the scrim, and the scrim over the tab and main column.
    if (_compact) {
        _main->setGeometry(0, 0, w, h);
        _tab->resize(_tab->sizeHint());
        _tab->move(0, 14);
        _scrim->setGeometry(0, 0, w, h);
        // The panel takes 85% of the body, capped at 340 pixels: at width 300 it is 255, at 500 it
        // is 340.
        const int panelWidth = static_cast<int>(std::lround(std::min(340.0, 0.85 * w)));
        _panel->setGeometry(0, 0, panelWidth, h);
        _tab->raise();
        _scrim->raise();
        _panel->raise();
    } else {
        _wideList->setGeometry(0, 0, listWidth, h);
        _wideDivider->setGeometry(listWidth, 0, 1, h);
        // The main column gets what is left after the list and divider, never negative: at width
        // 1000 it spans 659 pixels from x 341.
        _main->setGeometry(listWidth + 1, 0, std::max(0, w - listWidth - 1), h);
    }
    _placeMain();
}

void HomeContent::_placeMain() {
    const int w = _main->width();
    const int h = _main->height();
    int top = 0;
    // `isHidden` reads the banner's own flag, which `refresh` has already set, even while the
    // window itself is not shown.
    if (!_banner->isHidden()) {
        // A banner with height-for-width is asked at this exact width, so wrapped text gets its
        // full height.
        const int bannerHeight =
            _banner->hasHeightForWidth() ? _banner->heightForWidth(w) : _banner->sizeHint().height();
        _banner->setGeometry(0, 0, w, bannerHeight);
        top = bannerHeight;
    }
    // The crop row and the maps share what the banner leaves, equally.
    const int rest = std::max(0, h - top);
    // An odd remainder goes to the maps: 401 pixels give the crop row 200 and the maps 201.
    const int cropHeight = rest / 2;
    _cropRow->setGeometry(0, top, w, cropHeight);
    _mapsRow->setGeometry(0, top + cropHeight, w, rest - cropHeight);
    const int mapsWidth = std::max(0, w - 1);
    // After a one-pixel divider the 2D map takes three fifths and the 3D view the rest: at width
    // 801, 480 pixels, the divider at 480, and 320 pixels from x 481.
    const int mapWidth = static_cast<int>(std::lround(mapsWidth * 3.0 / 5.0));
    const int rowHeight = _mapsRow->height();
    _map->setGeometry(0, 0, mapWidth, rowHeight);
    _mapDivider->setGeometry(mapWidth, 0, 1, rowHeight);
    _map3d->setGeometry(mapWidth + 1, 0, mapsWidth - mapWidth, rowHeight);
}

} // namespace vl
