/*
 * Paints its whole rectangle in the theme's outline-variant colour, held in the palette's Dark
 * role.
 */
#include "ui/widgets/Divider.h"

#include <QPainter>

#include "ui/config/Theme.h"

namespace vl {

Divider::Divider(QWidget* parent)
    : QWidget(parent) {
    Theme::use(this, {{QPalette::Dark, &ColorScheme::outlineVariant}});
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
}

} // namespace vl
