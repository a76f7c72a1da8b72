#include "ui/screens/UpdateBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "core/providers/AppState.h"
#include "support/Spawn.h"
#include "ui/config/Icons.h"
#include "ui/widgets/ProgressRing.h"

namespace vl {

namespace {

constexpr int padding = 12;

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
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding, 6, padding, 6);
    layout->setSpacing(10);

    QPalette white = palette();
    white.setColor(QPalette::WindowText, Qt::white);

    auto* icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    icon->setFont(Icons::font(20));
    icon->setText(Icons::text(Icons::systemUpdate));
    icon->setPalette(white);
    layout->addWidget(icon);

    _text = new QLabel(this);
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setPalette(white);
    QFont bold = _text->font();
    bold.setBold(true);
    _text->setFont(bold);
    _text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(_text, 1);

    _spinner = new ProgressRing(18, 2, this);
    _spinner->setColor(QColor(Qt::white));
    layout->addWidget(_spinner);

    _button = new QPushButton(QStringLiteral("Update Now"), this);
    _button->setCursor(Qt::PointingHandCursor);
    _button->setStyleSheet(QStringLiteral("QPushButton{background:white;color:black;border:none;"
                                          "border-radius:14px;padding:5px 14px;font-weight:600;}"
                                          "QPushButton:hover{background:#f0f0f0;}"));
    layout->addWidget(_button);
    AppState* s = &_state;
    connect(_button, &QPushButton::clicked, this, [s] { spawn(s->applyUpdate()); });
    refresh();
}

void UpdateBanner::refresh() {
    const QString text = _state.updateStatus.value_or(QStringLiteral("Update available: v") +
                                                      _state.latestVersion.value_or(QString()) +
                                                      QStringLiteral(" is ready to install"));
    if (_text->text() != text) {
        _text->setText(text);
    }
    _spinner->setVisible(_state.updateApplying);
    _button->setVisible(!_state.updateApplying);
}

void UpdateBanner::setLeadingInset(int pixels) {
    const QMargins margins(padding + pixels, 6, padding, 6);
    if (layout()->contentsMargins() != margins) {
        layout()->setContentsMargins(margins);
    }
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), bannerColor());
}

} // namespace vl
