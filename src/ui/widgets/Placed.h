#pragma once

#include <functional>

#include <QWidget>

class QPainter;

namespace vl {

// A container that lays its children out by hand whenever it is resized, and paints what its
// owner asks for.
class Placed final : public QWidget {
public:
    explicit Placed(QWidget* parent = nullptr);

    std::function<void()> onResize;
    std::function<void(QPainter&)> onPaint;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
