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
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/providers/AppState.h"
#include "ui/config/AppTheme.h"
#include "ui/config/Icons.h"
#include "ui/screens/HomeBottomBar.h"
#include "ui/screens/HomeScreen.h"
#include "ui/screens/HomeTitleBar.h"
#include "ui/screens/UpdateBanner.h"
#include "ui/screens/WebcamList.h"
#include "ui/widgets/Map3DView.h"
#include "ui/widgets/MonitorCropRow.h"
#include "ui/widgets/WebcamMap.h"

namespace vl {

namespace {

constexpr int listWidth = 340;
constexpr double defaultLat = 39.0;
constexpr double defaultLng = -98.0;
constexpr int defaultRange = 2500;

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(alpha);
    return c;
}

// A container that lays its children out by hand whenever it is resized.
class Placed final : public QWidget {
public:
    explicit Placed(QWidget* parent)
        : QWidget(parent) {}
    std::function<void()> onResize;
    std::function<void(QPainter&)> onPaint;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) {
            onResize();
        }
    }
    void paintEvent(QPaintEvent*) override {
        if (onPaint) {
            QPainter painter(this);
            onPaint(painter);
        }
    }
};

// A thin line between two areas.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppTheme::current().outlineVariant);
    }
};

// Lies over the body while the panel is open: it takes every click and pointer move there, so
// nothing beneath reacts, and a click on it closes the panel.
class Scrim final : public QWidget {
public:
    Scrim(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , _onTap(std::move(onTap)) {
        setMouseTracking(true);
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(AppTheme::current().surface, 0.4));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    std::function<void()> _onTap;
};

// A raised surface; `roundRight` curves only the right-hand corners (the tab at the edge).
class Raised : public QAbstractButton {
public:
    Raised(bool roundRight, QWidget* parent)
        : QAbstractButton(parent)
        , _roundRight(roundRight) {}

    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& scheme = AppTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF box = QRectF(rect()).adjusted(0, 0.5, -0.5, -0.5);
        if (_roundRight) {
            const qreal r = 12;
            path.moveTo(box.topLeft());
            path.lineTo(box.right() - r, box.top());
            path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
            path.lineTo(box.right(), box.bottom() - r);
            path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
            path.lineTo(box.bottomLeft());
            path.closeSubpath();
        } else {
            path.addRect(box);
        }
        QColor fill = scheme.surfaceContainerHigh;
        if (isDown()) {
            fill = fill.darker(108);
        } else if (underMouse()) {
            fill = fill.darker(104);
        }
        painter.fillPath(path, fill);
        painter.setPen(QPen(withAlpha(scheme.shadow, 0.25), 1));
        painter.drawPath(path);
    }

private:
    bool _roundRight;
};

// The panel's surface; unlike the tab it is no button.
class PanelSurface final : public QWidget {
public:
    explicit PanelSurface(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& scheme = AppTheme::current();
        QPainter painter(this);
        painter.fillRect(rect(), scheme.surfaceContainerLow);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), withAlpha(scheme.shadow, 0.25));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

QLabel* iconLabel(char16_t icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Icons::font(size));
    label->setText(Icons::text(icon));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QToolButton* iconButton(char16_t icon, int size, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFont(Icons::font(size));
    button->setText(Icons::text(icon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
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
    _titleBar = new HomeTitleBar([home] { home->togglePanel(); }, [home] { home->openSettings(); }, this);
    page->addWidget(_titleBar);
    auto* body = new Placed(this);
    body->onResize = [this] { _placeBody(); };
    body->onPaint = [body](QPainter& painter) {
        painter.fillRect(body->rect(), AppTheme::current().surface);
    };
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
    main->onResize = [this] { _placeMain(); };
    _main = main;
    _banner = new UpdateBanner(_state, _main);
    _cropRow = new MonitorCropRow(_state, _main);
    auto* mapsRow = new Placed(_main);
    mapsRow->onResize = [this] { _placeMain(); };
    _mapsRow = mapsRow;
    _mapWebcams = _state.webcams;
    _mapSelected = _state.selectedIndex;
    _mapHovered = _state.hoveredIndex;
    _map = new WebcamMap(
        _state.webcams, _state.selectedIndex, _state.hoveredIndex, [s](int index) { s->select(index); },
        [s](std::optional<int> index) { s->setHoveredIndex(index); }, _mapsRow);
    _mapDivider = new Divider(_mapsRow);
    const std::optional<Webcam> selected = _state.selected();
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
    tabRow->addWidget(iconLabel(Icons::place, 18, tab));
    auto* tabText = new QLabel(QStringLiteral("Locations"), tab);
    tabText->setTextFormat(Qt::PlainText);
    tabText->setAttribute(Qt::WA_TransparentForMouseEvents);
    tabRow->addWidget(tabText);
    tabRow->addWidget(iconLabel(Icons::chevronRight, 18, tab));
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
    headerRow->addWidget(iconLabel(Icons::place, 20, header));
    _panelTitle = new QLabel(header);
    _panelTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = _panelTitle->font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    _panelTitle->setFont(titleFont);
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
    auto* field = new QFrame(fieldBox);
    field->setObjectName(QStringLiteral("searchFrame"));
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(8, 0, 4, 0);
    fieldRow->setSpacing(4);
    fieldRow->addWidget(iconLabel(Icons::search, 18, field));
    _search = new QLineEdit(field);
    _search->setFrame(false);
    _search->setPlaceholderText(QStringLiteral("Search locations…"));
    _search->setAccessibleName(QStringLiteral("Search locations"));
    fieldRow->addWidget(_search, 1);
    _searchClear = iconButton(Icons::clear, 16, QString(), field);
    _searchClear->setFixedSize(24, 24);
    fieldRow->addWidget(_searchClear);
    fieldPad->addWidget(field);
    panel->addWidget(fieldBox);
    connect(_search, &QLineEdit::textEdited, this, [home](const QString& text) { home->searchEdited(text); });
    connect(_searchClear, &QToolButton::clicked, this, [home] { home->clearSearch(); });

    _panelList = _screen.buildWebcamList(true, _panel);
    panel->addWidget(_panelList, 1);

    // Only the compact body binds a key: Escape, wherever the focus is inside it.
    _escape = new QShortcut(QKeySequence(Qt::Key_Escape), _body);
    _escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(_escape, &QShortcut::activated, this, [home] {
        if (home->locationsOpen() && home->isCompact()) {
            home->closePanel();
        }
    });

    _compact = _screen.isCompact();
    refresh(_compact);
}

void HomeContent::_restyle() {
    const int key = AppTheme::current().dark ? 1 : 0;
    if (_styledFor == key) {
        return;
    }
    _styledFor = key;
    const ColorScheme& scheme = AppTheme::current();
    setTextColor(_panelTitle, scheme.onSurface);
    setTextColor(_panelClose, scheme.onSurfaceVariant);
    setTextColor(_searchClear, scheme.onSurfaceVariant);
    for (QLabel* label : _panel->findChildren<QLabel*>()) {
        if (label != _panelTitle && label->font().family() == Icons::font(10).family()) {
            setTextColor(label, scheme.onSurfaceVariant);
        }
    }
    for (QLabel* label : _tab->findChildren<QLabel*>()) {
        setTextColor(label, scheme.onSurface);
    }
    _panel->findChild<QFrame*>(QStringLiteral("searchFrame"))
        ->setStyleSheet(QStringLiteral("#searchFrame{border:1px solid %1;border-radius:6px;}")
                            .arg(scheme.outline.name()));
    QPalette field = _search->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::Text, scheme.onSurface);
    field.setColor(QPalette::PlaceholderText, scheme.onSurfaceVariant);
    _search->setPalette(field);
}

void HomeContent::refresh(bool compact) {
    _restyle();
    _compact = compact;
    const bool panelOpen = compact && _screen.locationsOpen();
    const std::optional<Webcam> selected = _state.selected();

    _titleBar->refresh(compact, _screen.locationsOpen(),
                       selected ? std::optional<QString>(selected->displayName()) : std::nullopt);

    _wideList->setVisible(!compact);
    _wideDivider->setVisible(!compact);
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
    if (lat != _map3d->lat() || lng != _map3d->lng() || range != _map3d->range() ||
        _state.mapsApiKey != _map3d->apiKey() || panelOpen != _map3d->isHiddenInput()) {
        _map3d->rebuild(lat, lng, range, _state.mapsApiKey, panelOpen);
    }

    _bottomBar->refresh();
    _placeBody();
    _focusSearchIfAsked();
}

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
    if (_compact) {
        _main->setGeometry(0, 0, w, h);
        _tab->resize(_tab->sizeHint());
        _tab->move(0, 14);
        _scrim->setGeometry(0, 0, w, h);
        const int panelWidth = static_cast<int>(std::lround(std::min(340.0, 0.85 * w)));
        _panel->setGeometry(0, 0, panelWidth, h);
        _tab->raise();
        _scrim->raise();
        _panel->raise();
    } else {
        _wideList->setGeometry(0, 0, listWidth, h);
        _wideDivider->setGeometry(listWidth, 0, 1, h);
        _main->setGeometry(listWidth + 1, 0, std::max(0, w - listWidth - 1), h);
    }
    _placeMain();
}

void HomeContent::_placeMain() {
    const int w = _main->width();
    const int h = _main->height();
    int top = 0;
    if (!_banner->isHidden()) {
        const int bannerHeight =
            _banner->hasHeightForWidth() ? _banner->heightForWidth(w) : _banner->sizeHint().height();
        _banner->setGeometry(0, 0, w, bannerHeight);
        top = bannerHeight;
    }
    // The crop row and the maps share what the banner leaves, equally.
    const int rest = std::max(0, h - top);
    const int cropHeight = rest / 2;
    _cropRow->setGeometry(0, top, w, cropHeight);
    _mapsRow->setGeometry(0, top + cropHeight, w, rest - cropHeight);
    const int mapsWidth = std::max(0, w - 1);
    const int mapWidth = static_cast<int>(std::lround(mapsWidth * 3.0 / 5.0));
    const int rowHeight = _mapsRow->height();
    _map->setGeometry(0, 0, mapWidth, rowHeight);
    _mapDivider->setGeometry(mapWidth, 0, 1, rowHeight);
    _map3d->setGeometry(mapWidth + 1, 0, mapsWidth - mapWidth, rowHeight);
}

} // namespace vl
