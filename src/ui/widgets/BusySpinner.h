#pragma once

#include <QColor>
#include <QIcon>
#include <QTimer>
#include <QWidget>

namespace vl {

// An indeterminate progress ring: an arc that turns while the widget is visible.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    BusySpinner(int size, qreal stroke, QWidget* parent = nullptr);

    // The arc's colour; the theme's primary colour unless set.
    void setColor(QColor color);

    // One frame of the ring as an icon, for a button that shows it in place of its own icon.
    static QIcon frame(const QColor& color, int size, qreal stroke, int step);
    // Frames per turn; callers that animate an icon count steps modulo this.
    static constexpr int steps = 12;
    // Time between frames.
    static constexpr int frameMs = 80;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static void _paint(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke, int step);

    qreal _stroke;
    int _step = 0;
    QTimer _timer;
};

} // namespace vl
