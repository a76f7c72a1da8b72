/*
 * Builds the amber strip that announces a known update: an icon, a bold wrapping message, a white
 * spinner and a white "Update Now" button. refresh() fills the message from the state's update
 * values and shows either the spinner or the button, so it has to run again whenever those values
 * change. The button starts the state's applyUpdate() task through spawn() and does not wait for
 * it. paintEvent fills the whole rect with the palette's Window colour, which is the amber set in
 * the constructor.
 */
#include "ui/screens/UpdateBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "core/providers/AppState.h"
#include "support/Spawn.h"
#include "ui/config/Icons.h"
#include "ui/config/Theme.h"
#include "ui/widgets/PillButton.h"
#include "ui/widgets/ProgressRing.h"

namespace vl {

namespace {

// Material amber 900, nearly opaque: loud enough to notice in both themes.
QColor bannerColor() {
    QColor c(0xff, 0x6f, 0x00);
    c.setAlphaF(0.95);
    return c;
}

} // namespace

UpdateBanner::UpdateBanner(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    // The banner keeps its fixed colours in both themes: white on amber, and a white button.
    Theme::fill(this, bannerColor(), false);
    Theme::use(this, {{QPalette::WindowText, Qt::white}});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);

    auto* icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    icon->setFont(Icons::font(20));
    icon->setText(Icons::text(Icons::systemUpdate));
    layout->addWidget(icon);

    _text = new QLabel(this);
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    QFont bold = _text->font();
    bold.setBold(true);
    _text->setFont(bold);
    _text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(_text, 1);

    _spinner = new ProgressRing(18, 2, this);
    _spinner->setColor(QColor(Qt::white));
    layout->addWidget(_spinner);

    auto* button = new PillButton(QStringLiteral("Update Now"), PillButton::Kind::Filled, this);
    button->setPadding(14, 5);
    QFont strong = button->font();
    strong.setWeight(QFont::DemiBold);
    button->setFont(strong);
    Theme::fill(button, Qt::white, false, QPalette::Button);
    Theme::use(button, {{QPalette::ButtonText, Qt::black}});
    _button = button;
    layout->addWidget(_button);
    // The lambda captures the state rather than the banner; because the banner is the connection's
    // context object, the connection is dropped along with the banner.
    AppState* s = &_state;
    connect(_button, &QPushButton::clicked, this, [s] { spawn(s->applyUpdate()); });
    // Run once at the end so the banner shows the current values from its first paint.
    refresh();
}

void UpdateBanner::refresh() {
    // With no updateStatus and latestVersion "2.1", the text reads "Update available: v2.1 is
    // ready to install". The fallback string is built on every call, even when a status is set.
    const QString text = _state.updateStatus.value_or(QStringLiteral("Update available: v") +
                                                      _state.latestVersion.value_or(QString()) +
                                                      QStringLiteral(" is ready to install"));
    // Writes only on change, so repeated refreshes with the same values leave the wrapped label
    // alone.
    if (_text->text() != text) {
        _text->setText(text);
    }
    // Exactly one of the two is visible, so the button cannot be pressed again while an update is
    // being applied.
    _spinner->setVisible(_state.updateApplying);
    _button->setVisible(!_state.updateApplying);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

} // namespace vl
