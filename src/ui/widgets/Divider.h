#pragma once

#include <QWidget>

namespace vl {

// A thin line between two areas.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
