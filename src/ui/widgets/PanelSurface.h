#pragma once

#include <QWidget>

namespace vl {

// The surface of a side panel: raised, with a shade along its right edge; unlike a tab it is no
// button, and clicks on it stay there.
class PanelSurface final : public QWidget {
public:
    explicit PanelSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace vl
