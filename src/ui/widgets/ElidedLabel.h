#pragma once

#include <QLabel>

namespace vl {

// A one-line label that cuts its text with an ellipsis instead of growing.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
