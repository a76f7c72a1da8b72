#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vl {

// The home screen's top bar. Compact: the locations button and a title that names the
// selected place and opens or closes the panel. Wide: the program's name and tagline. Both:
// the settings button.
class HomeTitleBar : public QWidget {
    Q_OBJECT
public:
    HomeTitleBar(std::function<void()> togglePanel, std::function<void()> openSettings,
                 QWidget* parent = nullptr);

    // `selectedName` is the selected location's display name, none while nothing is selected.
    void refresh(bool compact, bool panelOpen, const std::optional<QString>& selectedName);

    QToolButton* menuButton() const { return _menu; }
    QAbstractButton* titleButton() const { return _title; }
    QLabel* subtitleLabel() const { return _subtitle; }
    QLabel* arrowLabel() const { return _arrow; }
    QLabel* wideTitleLabel() const { return _wideTitle; }
    QLabel* taglineLabel() const { return _tagline; }
    QToolButton* settingsButton() const { return _settings; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* _menu = nullptr;
    QAbstractButton* _title = nullptr;
    QLabel* _subtitle = nullptr;
    QLabel* _arrow = nullptr;
    QWidget* _wide = nullptr;
    QLabel* _wideTitle = nullptr;
    QLabel* _tagline = nullptr;
    QToolButton* _settings = nullptr;
};

} // namespace vl
