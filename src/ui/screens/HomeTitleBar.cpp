/*
 * Builds the home screen's top bar once and switches between its compact and wide halves on each
 * refresh. Left to right, the constructor lays out the menu button and a clickable title area
 * holding the name, the selected place and a drop arrow. After them come the wide name-and-tagline
 * block, a stretch and the settings button. The menu button and the title area both call the same
 * togglePanel callback. refresh shows the menu and title only when compact and the wide block only
 * otherwise, and rewrites the compact glyphs, tooltips and subtitle from the panel state and the
 * selected name.
 */
#include "ui/screens/HomeTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/config/Icons.h"
#include "ui/config/Theme.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/TitleArea.h"

namespace vl {

namespace {

// Labels show plain text and let mouse events through, so a click on one lands on the title area
// behind it. A pixelSize of 0 or less keeps the inherited font, and bold is then ignored.
QLabel* plainLabel(const QString& text, int pixelSize, bool bold, Theme::Role color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    Theme::use(label, {{QPalette::WindowText, color}});
    label->setTextFormat(Qt::PlainText);
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
    }
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

HomeTitleBar::HomeTitleBar(std::function<void()> togglePanel, std::function<void()> openSettings,
                           QWidget* parent)
    : QWidget(parent) {
    Theme::fill(this, &ColorScheme::surface, false);
    Theme::use(this, {{QPalette::WindowText, &ColorScheme::onSurface}});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    _menu = new IconButton(this);
    _menu->setAutoRaise(true);
    _menu->setFont(Icons::font(24));
    // Fixed 40x40, so the button keeps the same square whatever glyph refresh puts in it.
    _menu->setFixedSize(40, 40);
    _menu->setCursor(Qt::PointingHandCursor);
    Theme::use(_menu, {{QPalette::ButtonText, &ColorScheme::onSurfaceVariant}});
    layout->addWidget(_menu);
    // The callback is copied into the lambda, so the bar does not depend on the caller keeping its
    // own copy.
    connect(_menu, &QToolButton::clicked, this, [togglePanel] { togglePanel(); });

    _title = new TitleArea(this);
    auto* titleRow = new QHBoxLayout(_title);
    titleRow->setContentsMargins(8, 2, 8, 2);
    titleRow->setSpacing(4);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(plainLabel(QStringLiteral("Vistaloom"), 17, true, &ColorScheme::onSurface, _title));
    // Made by hand rather than with plainLabel, which only returns a QLabel, but given the same
    // plain text, 12 px font and mouse pass-through.
    auto* subtitle = new ElidedLabel(_title);
    subtitle->setTextFormat(Qt::PlainText);
    QFont small = subtitle->font();
    small.setPixelSize(12);
    subtitle->setFont(small);
    subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::use(subtitle, {{QPalette::WindowText, &ColorScheme::primary}});
    _subtitle = subtitle;
    lines->addWidget(_subtitle);
    titleRow->addLayout(lines, 1);
    // Pixel size 0 leaves the font alone here so the icon font can be set next; the glyph itself
    // is chosen in refresh.
    _arrow = plainLabel(QString(), 0, false, &ColorScheme::onSurfaceVariant, _title);
    _arrow->setFont(Icons::font(24));
    titleRow->addWidget(_arrow);
    // With stretch factor 0 and a Preferred policy the title area keeps its preferred width; spare
    // room goes to the stretch added below.
    _title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(_title, 0);
    connect(_title, &QAbstractButton::clicked, this, [togglePanel] { togglePanel(); });

    _wide = new QWidget(this);
    auto* wideLines = new QVBoxLayout(_wide);
    wideLines->setContentsMargins(8, 0, 0, 0);
    wideLines->setSpacing(0);
    _wideTitle = plainLabel(QStringLiteral("Vistaloom"), 17, true, &ColorScheme::onSurface, _wide);
    _tagline = plainLabel(QStringLiteral("Live wallpapers that change with the time and seasons"), 12, false,
                          &ColorScheme::onSurfaceVariant, _wide);
    wideLines->addWidget(_wideTitle);
    wideLines->addWidget(_tagline);
    layout->addWidget(_wide);

    // The stretch pushes the settings button to the right edge in both layouts.
    layout->addStretch(1);

    _settings = new IconButton(this);
    _settings->setAutoRaise(true);
    _settings->setFont(Icons::font(24));
    _settings->setText(Icons::text(Icons::settings));
    _settings->setToolTip(QStringLiteral("Settings"));
    _settings->setAccessibleName(QStringLiteral("Settings"));
    _settings->setFixedSize(40, 40);
    _settings->setCursor(Qt::PointingHandCursor);
    Theme::use(_settings, {{QPalette::ButtonText, &ColorScheme::onSurfaceVariant}});
    layout->addWidget(_settings);
    connect(_settings, &QToolButton::clicked, this, [openSettings] { openSettings(); });

    // Starts wide with nothing selected; the compact glyphs, tooltips and subtitle stay unset
    // until a compact refresh writes them.
    refresh(false, false, std::nullopt);
}

void HomeTitleBar::refresh(bool compact, bool panelOpen, const std::optional<QString>& selectedName) {
    // Exactly one of the two halves is visible: the menu and title when compact, the wide block
    // otherwise.
    _menu->setVisible(compact);
    _title->setVisible(compact);
    _wide->setVisible(!compact);
    if (compact) {
        // An open panel shows the open-menu glyph with the tip "Close locations"; a closed one
        // shows the plain menu glyph and "Locations", used for the accessible name as well.
        _menu->setText(Icons::text(panelOpen ? Icons::menuOpen : Icons::menu));
        const QString tip = panelOpen ? QStringLiteral("Close locations") : QStringLiteral("Locations");
        _menu->setToolTip(tip);
        _menu->setAccessibleName(tip);
        // With no selection the subtitle reads "Select location"; it is set only when it differs,
        // so an unchanged refresh leaves the label untouched.
        const QString subtitle = selectedName.value_or(QStringLiteral("Select location"));
        if (_subtitle->text() != subtitle) {
            _subtitle->setText(subtitle);
        }
        // The arrow points up while the panel is open and down while it is closed.
        _arrow->setText(Icons::text(panelOpen ? Icons::arrowDropUp : Icons::arrowDropDown));
    }
}

// Fills the whole rect with the palette's Window colour, giving the bar a solid background.
void HomeTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

} // namespace vl
