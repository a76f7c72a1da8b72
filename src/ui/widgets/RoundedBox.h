#pragma once

#include <QFrame>
#include <QPointer>

#include "ui/config/Theme.h"

namespace vl {

// A container with rounded corners: a fill, and an edge that is either decorative (a card, a
// message box) or a control's outline (a text field's frame, two pixels in the accent colour
// while the field has the focus).
class RoundedBox : public QFrame {
public:
    enum class Edge { None, Decorative, Control };

    RoundedBox(qreal radius, QWidget* parent = nullptr);

    void setFill(Theme::Color color);
    Edge edge() const { return _edge; }
    void setEdge(Edge edge, Theme::Color color);
    // The widget whose focus turns the control outline into the accent colour.
    void setFocusWatched(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qreal _radius;
    Edge _edge = Edge::None;
    QPointer<QWidget> _watched;
};

} // namespace vl
