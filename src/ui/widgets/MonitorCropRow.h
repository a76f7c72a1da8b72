#pragma once

#include <QSize>
#include <QSizeF>
#include <QWidget>

class QLabel;

namespace vl {

class AppState;
class CropPreview;
class ProgressRing;

// The crop preview of the chosen monitor with the status line over it, or a spinner while
// there is nothing to preview. Reads the state itself on each refresh; the one preview it makes
// lives as long as the row, so a drag or a decoded picture survives every refresh.
class MonitorCropRow : public QWidget {
    Q_OBJECT
public:
    explicit MonitorCropRow(AppState& state, QWidget* parent = nullptr);

    void refresh();

    // The preview's size in a row of the given size for a monitor of the given size: the
    // monitor's shape with at least 8 pixels of room on every side, in whole pixels.
    static QSize previewSize(QSize row, QSizeF monitor);

    // Null until the row first had a picture to show.
    CropPreview* cropPreview() const { return _preview; }
    ProgressRing* spinner() const { return _spinner; }
    QLabel* statusLabel() const { return _status; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _place();

    AppState& _state;
    CropPreview* _preview = nullptr;
    ProgressRing* _spinner = nullptr;
    QLabel* _status = nullptr;
    QSizeF _monitor;
    bool _showingPreview = false;
};

} // namespace vl
