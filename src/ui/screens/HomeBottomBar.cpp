#include "ui/screens/HomeBottomBar.h"

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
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
#include "ui/config/AppTheme.h"
#include "ui/config/Icons.h"
#include "ui/widgets/ProgressRing.h"

namespace vl {

namespace {

const QColor orange500(255, 152, 0);
const QColor red500(244, 67, 54);
// Long enough to read a server's whole error message.
constexpr int errorTooltipMs = 300 * 1000;

// A check box that never ticks itself: the state decides, and the box follows the state.
class ControlledBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

int themeKey() {
    return AppTheme::current().dark ? 1 : 0;
}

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
    layout->addWidget(_label);

    _ring = new ProgressRing(12, 1.5, this);
    _ringGap = _gap(_ring);
    layout->addWidget(_ringGap);

    _badge = new QLabel(this);
    _badge->setTextFormat(Qt::PlainText);
    _badge->setAlignment(Qt::AlignCenter);
    _badge->setFixedSize(16, 16);
    _badgeGap = _gap(_badge);
    layout->addWidget(_badgeGap);

    _error = new QLabel(this);
    _error->setTextFormat(Qt::PlainText);
    _error->setText(Icons::text(Icons::error));
    _error->setFont(Icons::font(14));
    _error->setFixedSize(14, 14);
    _error->setAlignment(Qt::AlignCenter);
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
    _restyle();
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

void HomeBottomBar::Checkbox::_restyle() {
    if (_styledFor == themeKey()) {
        return;
    }
    _styledFor = themeKey();
    const ColorScheme& scheme = AppTheme::current();
    _badge->setStyleSheet(QStringLiteral("background:%1;border-radius:8px;color:%2;font-size:9px;")
                              .arg(cssColor(orange500), cssColor(scheme.onSecondary)));
    QPalette palette = _error->palette();
    palette.setColor(QPalette::WindowText, red500);
    _error->setPalette(palette);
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
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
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
        update();
    }
}

QSize HomeBottomBar::MonitorToggle::sizeHint() const {
    const QFontMetrics metrics(font());
    // 8 pixels left and right, nothing above or below beyond the chip's own outline.
    return {metrics.horizontalAdvance(text()) + 16 + 2, metrics.height() + 10};
}

void HomeBottomBar::MonitorToggle::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = _selected ? scheme.secondaryContainer : QColor(Qt::transparent);
    if (isDown()) {
        fill = fill == Qt::transparent ? scheme.onSurface : fill.darker(110);
        if (!_selected) {
            fill.setAlphaF(0.12);
        }
    } else if (underMouse() && !_selected) {
        fill = scheme.onSurface;
        fill.setAlphaF(0.08);
    }
    painter.setPen(QPen(_selected ? scheme.secondaryContainer : scheme.outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 8, 8);
    painter.setPen(_selected ? scheme.onSecondaryContainer : scheme.onSurfaceVariant);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// --- the bar

HomeBottomBar::HomeBottomBar(AppState& state, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    auto* outer = new QVBoxLayout(this);
    // The divider along the top edge is painted; the row starts below it.
    outer->setContentsMargins(0, 1, 0, 0);
    outer->setSpacing(0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setWidgetResizable(true);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->viewport()->installEventFilter(this);
    outer->addWidget(_scroll);

    _row = new QWidget;
    _row->setAutoFillBackground(false);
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

    _wallpaper = new QPushButton(_row);
    _wallpaper->setCursor(Qt::PointingHandCursor);
    connect(_wallpaper, &QPushButton::clicked, this, [s] { spawn(s->toggleWallpaper()); });
    row->addWidget(_wallpaper);
    row->addStretch(1);

    _scroll->setWidget(_row);
    refresh();
}

QToolButton* HomeBottomBar::_iconButton(char16_t icon, const QString& tooltip) {
    auto* button = new QToolButton(_row);
    button->setAutoRaise(true);
    button->setFont(Icons::font(18));
    button->setText(Icons::text(icon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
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

void HomeBottomBar::_restyle() {
    if (_styledFor == themeKey()) {
        return;
    }
    _styledFor = themeKey();
    const ColorScheme& scheme = AppTheme::current();
    QColor disabledFill = scheme.onSurface;
    disabledFill.setAlphaF(0.12);
    QColor disabledText = scheme.onSurface;
    disabledText.setAlphaF(0.38);
    _wallpaper->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:16px;padding:6px 16px;"
                       "font-weight:600;}"
                       "QPushButton:hover{background:%3;}"
                       "QPushButton:disabled{background:%4;color:%5;}")
            .arg(cssColor(scheme.secondaryContainer), cssColor(scheme.onSecondaryContainer),
                 cssColor(scheme.secondaryContainer.darker(108)), cssColor(disabledFill),
                 cssColor(disabledText)));
    for (QToolButton* button : {_reportBroken, _donate, _comfySettings}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, scheme.onSurfaceVariant);
        button->setPalette(palette);
    }
    QPalette palette = _status->palette();
    palette.setColor(QPalette::WindowText, scheme.onSurface);
    _status->setPalette(palette);
}

void HomeBottomBar::refresh() {
    _restyle();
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
    _wallpaper->setEnabled(!s.busy);
    _fitHeight();
}

bool HomeBottomBar::eventFilter(QObject* watched, QEvent* event) {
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

void HomeBottomBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fitHeight();
}

void HomeBottomBar::_fitHeight() {
    _row->layout()->activate();
    const bool scrolls = _row->minimumSizeHint().width() > width();
    const int bar = scrolls ? _scroll->horizontalScrollBar()->sizeHint().height() : 0;
    const int height = _row->sizeHint().height() + bar + 1;
    if (this->height() != height || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

void HomeBottomBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ColorScheme& scheme = AppTheme::current();
    painter.fillRect(rect(), scheme.surface);
    painter.fillRect(QRect(0, 0, width(), 1), scheme.outlineVariant);
}

} // namespace vl
