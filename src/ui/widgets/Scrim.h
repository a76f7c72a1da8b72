#pragma once

#include <functional>

#include <QWidget>

namespace vl {

// Lies over an area while a panel is open: it takes every click and pointer move there, so
// nothing beneath reacts, and a click on it calls `onTap`.
class Scrim final : public QWidget {
public:
    explicit Scrim(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> _onTap;
};

} // namespace vl
