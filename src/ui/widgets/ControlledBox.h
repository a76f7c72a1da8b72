#pragma once

#include <QCheckBox>

namespace vl {

// A check box that never ticks itself: the state decides, and the box follows the state.
class ControlledBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

} // namespace vl
