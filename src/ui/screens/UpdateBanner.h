#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace vl {

class AppState;
class ProgressRing;

// The notice at the top of the main column while a newer version is known; its button
// installs at once, without asking again.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(AppState& state, QWidget* parent = nullptr);

    // Reads the update values; the caller shows the banner only while an update is known.
    void refresh();
    // Keeps this many pixels at the left edge clear of the icon and text, for what lies over
    // the banner there (the compact layout's tab).
    void setLeadingInset(int pixels);

    QLabel* textLabel() const { return _text; }
    QPushButton* updateButton() const { return _button; }
    ProgressRing* spinner() const { return _spinner; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& _state;
    QLabel* _text = nullptr;
    QPushButton* _button = nullptr;
    ProgressRing* _spinner = nullptr;
};

} // namespace vl
