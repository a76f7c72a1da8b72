#pragma once

#include <QCheckBox>

namespace vl {

// A check box that never ticks itself: the state decides, and the box follows the state. It
// draws the Material box: an outline while clear, an accent square with a tick while ticked.
class ControlledBox final : public QCheckBox {
public:
    explicit ControlledBox(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {24, 24}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {}
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
