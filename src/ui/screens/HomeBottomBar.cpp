#include "ui/screens/HomeBottomBar.h"

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include "core/providers/AppState.h"
#include "support/BuildConfig.h"
#include "support/Spawn.h"
#include "ui/config/Icons.h"
#include "ui/config/Theme.h"
#include "ui/widgets/ControlledBox.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/PillButton.h"
#include "ui/widgets/ProgressRing.h"
#include "ui/widgets/RoundedBox.h"

namespace vl {

namespace {

const QColor orange500(255, 152, 0);
const QColor red500(244, 67, 54);
// Long enough to read a server's whole error message.
constexpr int errorTooltipMs = 300 * 1000;

} // namespace

// --- Checkbox

HomeBottomBar::Checkbox::Checkbox(QString label, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent)
    , _onChanged(std::move(onChanged)) {
    setMinimumHeight(32);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _box = new ControlledBox(this);
    _box->setAccessibleName(label);
    layout->addWidget(_box);
    layout->addSpacing(2);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setText(label);
    QFont small = _label->font();
    small.setPixelSize(12);
    _label->setFont(small);
    Theme::use(_label, {{QPalette::WindowText, &ColorScheme::onSurface}});
    layout->addWidget(_label);

    _ring = new ProgressRing(12, 1.5, this);
    _ringGap = _gap(_ring);
    layout->addWidget(_ringGap);

    // The badge's orange is fixed, its number in the theme's on-secondary colour.
    auto* badgeDisc = new RoundedBox(8, this);
    badgeDisc->setFill(orange500);
    badgeDisc->setFixedSize(16, 16);
    auto* disc = new QHBoxLayout(badgeDisc);
    disc->setContentsMargins(0, 0, 0, 0);
    _badge = new QLabel(badgeDisc);
    _badge->setTextFormat(Qt::PlainText);
    _badge->setAlignment(Qt::AlignCenter);
    _badge->setFixedSize(16, 16);
    QFont tiny = _badge->font();
    tiny.setPixelSize(9);
    _badge->setFont(tiny);
    Theme::use(_badge, {{QPalette::WindowText, &ColorScheme::onSecondary}});
    disc->addWidget(_badge);
    _badgeGap = _gap(badgeDisc);
    layout->addWidget(_badgeGap);

    _error = new QLabel(this);
    _error->setTextFormat(Qt::PlainText);
    _error->setText(Icons::text(Icons::error));
    _error->setFont(Icons::font(14));
    _error->setFixedSize(14, 14);
    _error->setAlignment(Qt::AlignCenter);
    Theme::use(_error, {{QPalette::WindowText, red500}});
    _error->installEventFilter(this);
    _errorGap = _gap(_error);
    layout->addWidget(_errorGap);

    connect(_box, &QCheckBox::clicked, this, [this] {
        if (_onChanged) {
            _onChanged(!_value);
        }
    });
    set(false);
}

QWidget* HomeBottomBar::Checkbox::_gap(QWidget* item) {
    auto* wrapper = new QWidget(this);
    auto* layout = new QHBoxLayout(wrapper);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->setSpacing(0);
    item->setParent(wrapper);
    layout->addWidget(item);
    return wrapper;
}

void HomeBottomBar::Checkbox::set(bool value, bool busy, std::optional<double> progress,
                                  std::optional<int> queuePosition, std::optional<QString> error) {
    _value = value;
    if (_box->isChecked() != value) {
        _box->setChecked(value);
    }
    _ringGap->setVisible(busy);
    _ring->setProgress(progress);
    const bool badge = queuePosition && *queuePosition > 0;
    _badgeGap->setVisible(badge);
    if (badge) {
        _badge->setText(QString::number(*queuePosition));
    }
    _errorGap->setVisible(error.has_value());
    const QString tip = error.value_or(QString());
    if (_error->toolTip() != tip) {
        _error->setToolTip(tip);
    }
}

bool HomeBottomBar::Checkbox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _error && event->type() == QEvent::ToolTip) {
        // The stock tooltip goes after a few seconds, too soon for a long server message.
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), _error->toolTip(), _error, {}, errorTooltipMs);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- MonitorToggle

HomeBottomBar::MonitorToggle::MonitorToggle(int number, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , _number(number) {
    setText(QString::number(number));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Theme::use(this,
               {{QPalette::Mid, &ColorScheme::outline}, {QPalette::WindowText, &ColorScheme::onSurface}});
    _restyle();
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
}

QString HomeBottomBar::MonitorToggle::tooltipFor(int number, QSizeF size) {
    const auto whole = [](double v) {
        return std::isfinite(v) ? QString::number(static_cast<qint64>(std::trunc(v))) : QStringLiteral("0");
    };
    return QStringLiteral("Monitor %1 (%2x%3)").arg(number).arg(whole(size.width()), whole(size.height()));
}

void HomeBottomBar::MonitorToggle::set(QSizeF size, bool selected) {
    const QString tip = tooltipFor(_number, size);
    if (toolTip() != tip) {
        setToolTip(tip);
    }
    if (_selected != selected) {
        _selected = selected;
        _restyle();
        update();
    }
}

void HomeBottomBar::MonitorToggle::_restyle() {
    // The selected chip is filled, so its number stands on that fill; the other on the bar.
    Theme::fill(this,
                _selected ? Theme::Color(&ColorScheme::secondaryContainer) : Theme::Color(Qt::transparent),
                false, QPalette::Button);
    Theme::use(this, {{QPalette::ButtonText,
                       _selected ? &ColorScheme::onSecondaryContainer : &ColorScheme::onSurfaceVariant}});
}

QSize HomeBottomBar::MonitorToggle::sizeHint() const {
    const QFontMetrics metrics(font());
    // 8 pixels left and right, nothing above or below beyond the chip's own outline.
    return {metrics.horizontalAdvance(text()) + 16 + 2, metrics.height() + 10};
}

void HomeBottomBar::MonitorToggle::paintEvent(QPaintEvent*) {
    const QPalette& colors = palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Outlined in both states, so the chip's edge stands out on the bar whether or not it is
    // the chosen one; the chosen one is filled as well.
    painter.setPen(QPen(colors.color(QPalette::Mid), 1));
    painter.setBrush(colors.color(QPalette::Button));
    painter.drawRoundedRect(box, 8, 8);
    if (isDown() || underMouse()) {
        QColor layer = colors.color(QPalette::WindowText);
        layer.setAlphaF(isDown() ? 0.12 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(box, 8, 8);
    }
    if (FocusRing::shown(this)) {
        const QColor fill = colors.color(QPalette::Button);
        FocusRing::paint(painter, this, QRectF(rect()), 8,
                         fill.alpha() ? fill : colors.color(QPalette::Window));
    }
    painter.setPen(colors.color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void HomeBottomBar::MonitorToggle::keyPressEvent(QKeyEvent* event) {
    // Space is a button's own key; Enter chooses the monitor as well.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// --- the bar

HomeBottomBar::HomeBottomBar(AppState& state, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    Theme::fill(this, &ColorScheme::surface, false);
    Theme::use(this, {{QPalette::Dark, &ColorScheme::outlineVariant}});
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setWidgetResizable(true);
    // Tab goes straight to the controls in the strip, which the area scrolls into view.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->viewport()->installEventFilter(this);

    _row = new QWidget;
    _row->setAutoFillBackground(false);
    // A change of the row's content may change the height the bar asks for.
    _row->installEventFilter(this);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);

    _status = new QLabel(_row);
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(false);
    _status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QFont small = _status->font();
    small.setPixelSize(12);
    _status->setFont(small);
    Theme::use(_status, {{QPalette::WindowText, &ColorScheme::onSurface}});
    row->addWidget(_status);

    _reportBroken = _iconButton(Icons::flag, QStringLiteral("Report broken"));
    connect(_reportBroken, &QToolButton::clicked, this, [] { _launch(_reportBrokenUri()); });
    row->addWidget(_reportBroken);
    _donate = _iconButton(Icons::coffee, QStringLiteral("Donate"));
    connect(_donate, &QToolButton::clicked, this, [] { _launch(_donateUrl()); });
    row->addWidget(_donate);

    AppState* s = &_state;
    _upsample = new Checkbox(
        QStringLiteral("AI upsample"), [s](bool on) { s->setAiUpsample(on); }, _row);
    row->addWidget(_upsample);
    _aspectFill = new Checkbox(
        QStringLiteral("AI aspect ratio fill"), [s](bool on) { s->setAiAspectFill(on); }, _row);
    row->addWidget(_aspectFill);

    _comfySettings = _iconButton(Icons::tune, QStringLiteral("ComfyUI Settings"));
    connect(_comfySettings, &QToolButton::clicked, this, [openSettings] {
        if (openSettings) {
            openSettings();
        }
    });
    row->addWidget(_comfySettings);

    _runAtStartup = new Checkbox(
        QStringLiteral("Run at startup"), [s](bool on) { spawn(s->setRunAtStartup(on)); }, _row);
    row->addWidget(_runAtStartup);

    _chipRow = new QWidget(_row);
    auto* chips = new QHBoxLayout(_chipRow);
    // Each chip keeps 4 pixels of room on its right.
    chips->setContentsMargins(0, 0, 4, 0);
    chips->setSpacing(4);
    row->addWidget(_chipRow);

    auto* wallpaper = new PillButton(QString(), PillButton::Kind::Tonal, _row);
    wallpaper->setPadding(16, 6);
    QFont strong = wallpaper->font();
    strong.setWeight(QFont::DemiBold);
    wallpaper->setFont(strong);
    _wallpaper = wallpaper;
    connect(_wallpaper, &QPushButton::clicked, this, [s] { spawn(s->toggleWallpaper()); });
    row->addWidget(_wallpaper);
    row->addStretch(1);

    _scroll->setWidget(_row);
    // The area scrolls to a control only when Tab moves inside it; the focus that comes in from
    // the title bar or wraps round would land out of sight, behind a long status line.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && _row->isAncestorOf(now)) {
            _scroll->ensureWidgetVisible(now);
        }
    });
    refresh();
}

QToolButton* HomeBottomBar::_iconButton(char16_t icon, const QString& tooltip) {
    auto* button = new IconButton(_row);
    button->setAutoRaise(true);
    button->setFont(Icons::font(18));
    button->setText(Icons::text(icon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    Theme::use(button, {{QPalette::ButtonText, &ColorScheme::onSurfaceVariant}});
    return button;
}

void HomeBottomBar::_launch(const QUrl& url) {
    if (!url.isValid() || url.isEmpty()) {
        return;
    }
    // The answer says only whether some program took the link; there is nothing to tell the user.
    (void)QDesktopServices::openUrl(url);
}

const QUrl& HomeBottomBar::_reportBrokenUri() {
    static const QUrl uri(QString::fromUtf8(build::reportBrokenUri), QUrl::StrictMode);
    return uri;
}

const QUrl& HomeBottomBar::_donateUrl() {
    static const QUrl url(QString::fromUtf8(build::updatesBaseUrl), QUrl::StrictMode);
    return url;
}

void HomeBottomBar::refresh() {
    AppState& s = _state;

    QString status = s.status;
    if (const std::optional<QString> countdown = s.nextRefreshLabel()) {
        status += QStringLiteral("  ·  ") + *countdown;
    }
    if (_status->text() != status) {
        _status->setText(status);
    }

    const bool upsampleJob = s.aiUpsample && s.aiWorking();
    _upsample->set(s.aiUpsample, upsampleJob, s.upsampleWorking() ? s.aiProgress() : std::nullopt,
                   upsampleJob ? s.aiQueuePosition() : std::nullopt, s.upsampleError());
    const bool fillJob = s.aspectFillWorking();
    _aspectFill->set(s.aiAspectFill, fillJob, fillJob ? s.aiProgress() : std::nullopt,
                     fillJob ? s.aiQueuePosition() : std::nullopt, s.aspectFillError());
    _runAtStartup->set(s.runAtStartup);

    const int chipCount = static_cast<int>(std::min<qsizetype>(3, s.monitors.size()));
    while (_chips.size() > chipCount) {
        delete _chips.takeLast();
    }
    while (_chips.size() < chipCount) {
        const int i = static_cast<int>(_chips.size());
        AppState* state = &_state;
        auto* chip = new MonitorToggle(
            i + 1, [state, i] { state->setMonitorIndex(i); }, _chipRow);
        _chipRow->layout()->addWidget(chip);
        // Tab follows the strip from left to right; a chip made later would otherwise come last.
        QWidget::setTabOrder(_chips.isEmpty() ? static_cast<QWidget*>(_runAtStartup->box()) : _chips.last(),
                             chip);
        QWidget::setTabOrder(chip, _wallpaper);
        _chips.append(chip);
    }
    for (int i = 0; i < chipCount; ++i) {
        _chips[i]->set(s.monitors[i], i == s.monitorIndex);
    }
    _chipRow->setVisible(chipCount > 0);

    const QString label =
        s.wallpaperActive ? QStringLiteral("Stop wallpaper") : QStringLiteral("Set as wallpaper");
    if (_wallpaper->text() != label) {
        _wallpaper->setText(label);
    }
    _wallpaper->setEnabledKeepingFocus(!s.busy);
}

bool HomeBottomBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _row && event->type() == QEvent::LayoutRequest) {
        _askForHeight();
    }
    if (watched != _scroll->viewport() || event->type() != QEvent::Wheel) {
        return QWidget::eventFilter(watched, event);
    }
    // The strip only scrolls sideways, and most mice have only the vertical wheel: either
    // wheel, whichever turned more, moves it. A touchpad's own pixels are taken as they come.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const auto larger = [](QPoint delta) {
        return std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    };
    QScrollBar* sideways = _scroll->horizontalScrollBar();
    int pixels = larger(wheel->pixelDelta());
    if (pixels == 0) {
        // 120 is one notch of the wheel, as for every other scrolling list.
        pixels =
            larger(wheel->angleDelta()) * QApplication::wheelScrollLines() * sideways->singleStep() / 120;
    }
    sideways->setValue(sideways->value() - pixels);
    wheel->accept();
    return true;
}

bool HomeBottomBar::hasHeightForWidth() const {
    return true;
}

int HomeBottomBar::heightForWidth(int width) const {
    // The scroll area shows its bar when the row cannot shrink to the viewport, which is as wide
    // as the bar; the divider line takes one pixel above the row.
    const bool scrolls = _row->minimumSizeHint().width() > width;
    const int bar = scrolls ? _scroll->horizontalScrollBar()->sizeHint().height() : 0;
    return 1 + _row->sizeHint().height() + bar;
}

void HomeBottomBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Placed by hand: a layout of its own would answer the parent's height-for-width question in
    // the bar's place. The divider along the top edge is painted; the strip starts below it.
    _scroll->setGeometry(0, 1, width(), std::max(0, height() - 1));
    // A layout keeps the answers it had for widths it asked before; one of those may be stale.
    _askForHeight();
}

void HomeBottomBar::_askForHeight() {
    // The countdown in the status text changes the row every second; the window is laid out
    // again only when that changes the height the bar needs. Its own height is the layout's
    // last answer.
    if (heightForWidth(width()) != height()) {
        updateGeometry();
    }
}

QSize HomeBottomBar::sizeHint() const {
    const int width = _row->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize HomeBottomBar::minimumSizeHint() const {
    return {0, heightForWidth(this->width())};
}

void HomeBottomBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Dark));
}

} // namespace vl
