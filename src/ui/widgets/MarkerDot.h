#pragma once

#include <functional>

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace vl {

// One webcam's round marker on the map: orange and pulsing when selected, light blue and larger
// when hovered, blue otherwise. The map hands it the pointer: entry, exit and clicks.
class MarkerDot : public QWidget {
    Q_OBJECT
public:
    using TapCallback = std::function<void()>;
    using HoverCallback = std::function<void(bool inside)>;

    static constexpr int boxSize = 44;

    MarkerDot(bool selected, bool hovered, TapCallback onTap, HoverCallback onHover,
              QWidget* parent = nullptr);

    // Takes the inputs of a later build; the pulse survives while the marker stays selected.
    void rebuild(bool selected, bool hovered, TapCallback onTap, HoverCallback onHover);

    void pointerEntered();
    void pointerExited();
    void tapped();

    bool selected() const { return _selected; }
    bool hovered() const { return _hovered; }
    // A selected marker never takes the hover look.
    bool hoverLook() const { return _hovered && !_selected; }
    QColor fillColor() const;
    double diameter() const { return hoverLook() ? 24.0 : 18.0; }
    // The scale about the dot's centre as drawn now.
    double scale() const;
    bool pulsing() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _apply();

    bool _selected;
    bool _hovered;
    TapCallback _onTap;
    HoverCallback _onHover;
    QVariantAnimation* _pulse = nullptr; // made the first time the marker is selected
    double _pulseValue = 0.0;
    QVariantAnimation* _scaleAnimation = nullptr;
    double _scale = 1.0; // the unselected scale, animated between 1 and 1.3
    double _scaleTarget = 1.0;
};

} // namespace vl
