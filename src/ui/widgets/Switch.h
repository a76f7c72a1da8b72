#pragma once

#include <QAbstractButton>

namespace vl {

// A Material switch. Like every Qt button it flips itself when clicked; a screen that shows a
// state's value puts it back at once and lets the state's notification move it, so it never
// shows what the state refused.
class Switch final : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
