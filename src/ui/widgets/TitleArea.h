#pragma once

#include <QAbstractButton>

namespace vl {

// A tappable area that lights up under the pointer and while pressed; its labels are children
// in its layout.
class TitleArea final : public QAbstractButton {
public:
    explicit TitleArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
