#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

class QPushButton;

namespace vl {

// A modal question inside the window: a scrim over the parent widget with a card holding a
// title, a text and two buttons. Unlike a QDialog it is part of the window, so a click beside
// the card lands on the scrim and counts as the negative answer, as Escape does.
//
// While one is up, the top-level window carries a count of them in the dynamic property named
// by `windowProperty`, so widgets that must not draw over it (a web view) can stand aside.
class ConfirmOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* windowProperty = "vlModalOverlays";

    // Covers `parent` until answered; `onAnswer` runs once, with true for `acceptText`.
    ConfirmOverlay(const QString& title, const QString& text, const QString& cancelText,
                   const QString& acceptText, std::function<void(bool)> onAnswer, QWidget* parent);
    ~ConfirmOverlay() override;

    // Closes the overlay with an answer; later calls do nothing.
    void answer(bool yes);

    // How many overlays cover a top-level window now.
    static int countOn(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _adjustCount(int delta);
    void _placeCard();

    QWidget* _card = nullptr;
    QPushButton* _accept = nullptr;
    std::function<void(bool)> _onAnswer;
    QPointer<QWidget> _counted;     // the window whose count this overlay raised
    QPointer<QWidget> _returnFocus; // what had the keyboard before the question
    bool _answered = false;
};

} // namespace vl
