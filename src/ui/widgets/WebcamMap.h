#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QWidget>

#include "core/models/Webcam.h"

namespace vl {

// The 2D map of every webcam, one marker each; a click selects the nearest. Long-lived: the
// home screen hands new inputs to `rebuild`, which never moves the view.
class WebcamMap : public QWidget {
    Q_OBJECT
public:
    using SelectCallback = std::function<void(int index)>;
    using HoverCallback = std::function<void(std::optional<int> index)>;

    WebcamMap(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex,
              SelectCallback onSelect, HoverCallback onHover, QWidget* parent = nullptr);

    void rebuild(QList<Webcam> webcams, int selectedIndex, std::optional<int> hoveredIndex);

    const QList<Webcam>& webcams() const { return _webcams; }
    int selectedIndex() const { return _selectedIndex; }
    std::optional<int> hoveredIndex() const { return _hoveredIndex; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Webcam> _webcams;
    int _selectedIndex = 0;
    std::optional<int> _hoveredIndex;
    SelectCallback _onSelect;
    HoverCallback _onHover;
};

} // namespace vl
