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

    _returnFocus = parent->window()->focusWidget();
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    _placeCard();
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
    // The keyboard goes back before the card hides: a hidden focus would otherwise pass along
    // the card's own chain and end nowhere, and the screen's keys (Escape) would stop working.
    QWidget* back = _returnFocus && _returnFocus->isVisible() && _returnFocus->isEnabled()
                        ? _returnFocus.data()
                        : parentWidget();
    if (back) {
        back->setFocus(Qt::OtherFocusReason);
    }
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

void ConfirmOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placeCard();
}

bool ConfirmOverlay::event(QEvent* event) {
    // A font or style change reflows the text: the card follows.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        _placeCard();
    }
    return handled;
}

void ConfirmOverlay::_placeCard() {
    // Placed by hand rather than by a layout: a layout would take the card's height for the
    // overlay's whole width and then centre a narrower card, so wrapped text would need more
    // lines than that height holds. Here the height is asked for the width the card really gets.
    constexpr int margin = 24;
    constexpr int widest = 480;
    const int width = std::max(0, std::min(widest, this->width() - 2 * margin));
    const int wanted = _card->hasHeightForWidth() ? _card->heightForWidth(width) : _card->sizeHint().height();
    const int height = std::min(wanted, std::max(0, this->height() - 2 * margin));
    const QRect placed((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    if (_card->geometry() != placed) {
        _card->setGeometry(placed);
    }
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
    // Tab cycles through the card only; the widgets under the scrim are out of reach. The walk
    // goes once round the window's whole chain, which holds every widget of the screen below.
    QWidget* from = focusWidget() && _card->isAncestorOf(focusWidget()) ? focusWidget() : _accept;
    for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (_card->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
            w->isEnabled()) {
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
