#pragma once

#include <QAbstractButton>

namespace vl {

// A raised surface that is a button; `roundRight` curves only the right-hand corners (a tab at
// the left edge).
class Raised : public QAbstractButton {
public:
    explicit Raised(bool roundRight, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _roundRight;
};

} // namespace vl
