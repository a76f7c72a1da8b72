#pragma once

#include <functional>

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace vl {

// The picture shaped like the monitor, showing the part that becomes the wallpaper; dragging
// moves the crop centre. Long-lived: the home screen hands new inputs to `rebuild`.
class CropPreview : public QWidget {
    Q_OBJECT
public:
    using ChangedCallback = std::function<void(int monitorIndex, QPointF center)>;
    using DragEndCallback = std::function<void()>;

    CropPreview(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center,
                ChangedCallback onChanged, DragEndCallback onDragEnd, QWidget* parent = nullptr);

    // Takes the inputs of a later build; the callbacks stay those given at creation.
    void rebuild(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center);

    const QString& file() const { return _file; }
    QSizeF monitorSize() const { return _monitorSize; }
    int monitorIndex() const { return _monitorIndex; }
    int label() const { return _label; }
    QPointF center() const { return _center; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _file;
    QSizeF _monitorSize;
    int _monitorIndex = 0;
    int _label = 0;
    QPointF _center;
    ChangedCallback _onChanged;
    DragEndCallback _onDragEnd;
};

} // namespace vl
