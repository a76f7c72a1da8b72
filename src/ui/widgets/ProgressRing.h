#pragma once

#include <optional>

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace vl {

// A circular progress indicator: an arc filled to `progress`, or a spinning arc while the
// progress is unknown. Spins only while shown, so a hidden ring costs no frames.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(int diameter, qreal strokeWidth, QWidget* parent = nullptr);

    // None spins; a value from 0 to 1 fills that share of the circle.
    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return _progress; }
    // A fixed colour; without one the ring takes the theme's primary colour when painted.
    void setColor(std::optional<QColor> color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _syncAnimation();

    int _diameter;
    qreal _strokeWidth;
    std::optional<double> _progress;
    QVariantAnimation* _spin = nullptr;
};

} // namespace vl
