#pragma once

#include <QToolButton>

namespace vl {

// A flat button that shows an icon-font glyph (a tool button raised only under the pointer),
// marked by the focus ring rather than the style's own faint focus frame.
class IconButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vl
