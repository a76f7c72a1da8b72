#include "ui/widgets/Divider.h"

#include <QPainter>

#include "ui/config/AppTheme.h"

namespace vl {

Divider::Divider(QWidget* parent)
    : QWidget(parent) {}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::current().outlineVariant);
}

} // namespace vl
