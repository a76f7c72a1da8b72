#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/models/CropRect.h"
#include "core/models/DisplaySize.h"

class QVariantAnimation;

namespace vl {

// The small badge with the monitor's number in the preview's corner. The picture shows through
// it, and so does the pointer: a drag may start on it.
class Chip : public QWidget {
    Q_OBJECT
public:
    explicit Chip(int label, QWidget* parent = nullptr);

    void setLabel(int label);
    int label() const { return _label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _label;
};

// The picture shaped like the monitor, showing the part that becomes the wallpaper; dragging
// moves the crop centre. Long-lived: the home screen hands new inputs to `rebuild`.
class CropPreview : public QWidget {
    Q_OBJECT
public:
    using ChangedCallback = std::function<void(int monitorIndex, QPointF center)>;
    using DragEndCallback = std::function<void()>;

    CropPreview(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center,
                ChangedCallback onChanged, DragEndCallback onDragEnd, QWidget* parent = nullptr);
    ~CropPreview() override;

    // Takes the inputs of a later build; the callbacks stay those given at creation.
    void rebuild(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center);

    const QString& file() const { return _file; }
    QSizeF monitorSize() const { return _monitorSize; }
    int monitorIndex() const { return _monitorIndex; }
    int label() const { return _label; }
    QPointF center() const { return _center; }

    // What the view holds, for tests and for a host that wants to know.
    std::optional<DisplaySize> imageSize() const { return _imageSize; }
    qint64 loadedMtime() const { return _loadedMtime; }
    bool dragInProgress() const { return _dragStartCenter && _dragStartPointer; }
    // The crop rectangle of the last layout; none while the size is unknown.
    std::optional<CropRect> cropRect() const;
    // Empty when the crop cannot move.
    QString hintText() const { return _view.hint; }
    // False also while the content area is empty: there is nothing to drag then.
    bool hasDragSurface() const { return _view.known && _view.s > 0 && (_view.horizontal || _view.vertical); }
    // The decoded picture as drawn (null before the first decode).
    const QImage& picture() const { return _picture; }
    bool spinnerShown() const { return !_view.known; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Everything one layout worked out, so paints and drags use the same numbers.
    struct View {
        bool known = false; // the size is known and the crop rule gave a rectangle
        double iw = 0, ih = 0;
        CropRect rect;
        double s = 0;         // content pixels per picture pixel; 0 when the content is empty
        QPointF centerPixels; // the drawn centre in picture pixels
        QRectF pictureRect;   // where the picture lands, in widget coordinates
        bool horizontal = false, vertical = false;
        QString hint;
    };

    qint64 _mtime() const;
    QCoro::Task<void> _loadSize();
    void _startLoad();
    void _layout();
    void _decodeFor(const QString& identity, QSize size);
    void _updateSpinner();

    QString _file;
    QSizeF _monitorSize;
    int _monitorIndex = 0;
    int _label = 0;
    QPointF _center;
    ChangedCallback _onChanged;
    DragEndCallback _onDragEnd;

    std::optional<DisplaySize> _imageSize;
    qint64 _loadedMtime = -1;
    std::optional<QPointF> _dragStartCenter;
    std::optional<QPointF> _dragStartPointer;

    View _view;
    // The press that may become a drag, and whether it did; a recognised drag ends with
    // onDragEnd even when a new picture cleared its start on the way.
    std::optional<QPointF> _pressAt;
    bool _dragRecognised = false;

    QString _pictureKey;
    QImage _picture;
    Chip* _chip = nullptr;
    QVariantAnimation* _spin = nullptr;
};

} // namespace vl
