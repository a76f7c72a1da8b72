#include "ui/widgets/ConfirmOverlay.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/config/Theme.h"
#include "ui/widgets/PillButton.h"
#include "ui/widgets/RoundedBox.h"

namespace vl {

ConfirmOverlay::ConfirmOverlay(const QString& title, const QString& text, const QString& cancelText,
                               const QString& acceptText, std::function<void(bool)> onAnswer, QWidget* parent)
    : QWidget(parent)
    , _onAnswer(std::move(onAnswer)) {
    setObjectName(QStringLiteral("confirmOverlay"));
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    Theme::fill(this, {&ColorScheme::scrim, 0.32}, false);

    auto* card = new RoundedBox(28, this);
    card->setFill(&ColorScheme::surfaceContainerHigh);
    _card = card;
    _card->setObjectName(QStringLiteral("confirmCard"));
    _card->setMinimumWidth(std::min(360, parent->width() - 48));
    _card->setMaximumWidth(480);
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* titleLabel = new QLabel(title, _card);
    titleLabel->setObjectName(QStringLiteral("confirmTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(22);
    titleLabel->setFont(titleFont);
    column->addWidget(titleLabel);

    auto* textLabel = new QLabel(text, _card);
    textLabel->setObjectName(QStringLiteral("confirmText"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    column->addWidget(textLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new PillButton(cancelText, PillButton::Kind::Text, _card);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    _accept = new PillButton(acceptText, PillButton::Kind::Filled, _card);
    _accept->setObjectName(QStringLiteral("confirmAccept"));
    _accept->setMinimumHeight(36);
    cancel->setMinimumHeight(36);
    buttons->addWidget(cancel);
    buttons->addWidget(_accept);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(_accept, &QPushButton::clicked, this, [this] { answer(true); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    outer->addWidget(_card, 0, Qt::AlignHCenter);
    outer->addStretch();

    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
    show();
    _adjustCount(+1);
    _accept->setFocus(Qt::OtherFocusReason);
}

ConfirmOverlay::~ConfirmOverlay() {
    _adjustCount(-1);
}

void ConfirmOverlay::answer(bool yes) {
    if (_answered) {
        return;
    }
    _answered = true;
    _adjustCount(-1);
    hide();
    // Gone after the click that answered has been handled, never inside it.
    deleteLater();
    auto onAnswer = std::move(_onAnswer);
    if (onAnswer) {
        onAnswer(yes);
    }
}

int ConfirmOverlay::countOn(const QWidget* window) {
    return window ? window->property(windowProperty).toInt() : 0;
}

bool ConfirmOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void ConfirmOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void ConfirmOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses on the card's own widgets never get here; this one fell beside it.
    if (!_card->geometry().contains(event->position().toPoint())) {
        answer(false);
    }
    event->accept();
}

void ConfirmOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        answer(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ConfirmOverlay::focusNextPrevChild(bool next) {
    // Tab cycles through the card only; the widgets under the scrim are out of reach.
    QWidget* w = focusWidget();
    for (int i = 0; i < 16; ++i) {
        w = next ? (w ? w->nextInFocusChain() : _accept) : (w ? w->previousInFocusChain() : _accept);
        if (w && _card->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

void ConfirmOverlay::_adjustCount(int delta) {
    QWidget* target = delta > 0 ? window() : _counted.data();
    if (delta > 0 && _counted) {
        return;
    }
    if (delta < 0 && !_counted) {
        return;
    }
    if (!target) {
        return;
    }
    _counted = delta > 0 ? target : nullptr;
    // A dynamic property change is announced to the window's event filters.
    target->setProperty(windowProperty, std::max(0, countOn(target) + delta));
}

} // namespace vl
