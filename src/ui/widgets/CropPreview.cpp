#include "ui/widgets/CropPreview.h"

#include <cmath>
#include <limits>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include "core/services/CropService.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Spawn.h"
#include "ui/config/Theme.h"

namespace vl {

namespace {

constexpr int frameWidth = 2;
constexpr int textPixels = 10;
constexpr int spinnerDiameter = 36;
// The most one decode may hold, in multiples of the content's area in device pixels. The crop
// fills the content along the picture's narrow side, so the drawn picture is as many times the
// content as its shape is longer than the monitor's: about 4 for a phone's portrait picture on a
// wide monitor, 5 for a 9:1 panorama. A sliver of 4 x 8,000,000 pixels would be 800 million.
constexpr double decodedAreaFactor = 8;

QFont smallFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(textPixels);
    return font;
}

// Clamps like the crop rule does: a NaN lands on the upper bound, and a range that collapsed
// below its lower bound (a crop as large as the picture) gives its middle.
double clampCentre(double value, double low, double high) {
    if (low > high) {
        return (low + high) / 2;
    }
    if (std::isnan(value) || value > high) {
        return high;
    }
    return value < low ? low : value;
}

// The decoded size for a picture of iw x ih drawn `width` pixels wide: its height in proportion.
QSizeF decodedSize(double width, double iw, double ih) {
    return {width, std::max(1.0, std::round(width * ih / iw))};
}

// Decodes at the wanted size without ever holding the full-size picture. Qt scales before it
// turns a picture upright, so a turned one is asked for its unturned size.
QImage decodeScaled(const QString& path, QSize target) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        target.transpose();
    }
    reader.setScaledSize(target);
    return reader.read();
}

// Milliseconds since 1970 UTC; 0 for a file that is missing or cannot be examined. A fresh
// QFileInfo each time: a kept one would answer from its cache.
qint64 modificationTime(const QString& path) {
    if (path.isEmpty()) {
        return 0;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        return 0;
    }
    const QDateTime time = info.fileTime(QFileDevice::FileModificationTime);
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

Chip::Chip(int label, QWidget* parent)
    : QWidget(parent)
    , _label(label) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(smallFont(this));
    Theme::fill(this, {&ColorScheme::surface, 0.7}, false);
    Theme::use(this, {{QPalette::Dark, &ColorScheme::outlineVariant},
                      {QPalette::WindowText, &ColorScheme::onSurface}});
    resize(sizeHint());
}

void Chip::setLabel(int label) {
    if (label == _label) {
        return;
    }
    _label = label;
    resize(sizeHint());
    update();
}

QSize Chip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Text, padding (5 across, 1 up and down) and the 1-pixel border around both.
    return {metrics.horizontalAdvance(QString::number(_label)) + 2 * (5 + 1), metrics.height() + 2 * (1 + 1)};
}

void Chip::paintEvent(QPaintEvent*) {
    const QPalette& colors = palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.color(QPalette::Dark), 1));
    painter.setBrush(colors.color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(colors.color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(_label));
}

CropPreview::CropPreview(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center,
                         ChangedCallback onChanged, DragEndCallback onDragEnd, QWidget* parent)
    : QWidget(parent)
    , _file(std::move(file))
    , _monitorSize(monitorSize)
    , _monitorIndex(monitorIndex)
    , _label(label)
    , _center(center)
    , _onChanged(std::move(onChanged))
    , _onDragEnd(std::move(onDragEnd)) {
    // The frame and the loading ring in the accent colour, the hint in the muted text colour.
    Theme::fill(this, &ColorScheme::surface, false);
    Theme::use(this, {{QPalette::Highlight, &ColorScheme::primary},
                      {QPalette::WindowText, &ColorScheme::onSurfaceVariant}});
    _chip = new Chip(_label, this);
    _chip->hide();
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(1400);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _startLoad();
    _layout();
}

CropPreview::~CropPreview() = default;

void CropPreview::rebuild(QString file, QSizeF monitorSize, int monitorIndex, int label, QPointF center) {
    const bool samePicture = file == _file && modificationTime(file) == _loadedMtime;
    _file = std::move(file);
    _monitorSize = monitorSize;
    _monitorIndex = monitorIndex;
    _label = label;
    _center = center;
    if (!samePicture) {
        _dragStartCenter.reset();
        _dragStartPointer.reset();
        _startLoad();
    }
    _layout();
}

std::optional<CropRect> CropPreview::cropRect() const {
    if (!_view.known) {
        return std::nullopt;
    }
    return _view.rect;
}

qint64 CropPreview::_mtime() const {
    return modificationTime(_file);
}

void CropPreview::_startLoad() {
    spawn(_loadSize());
}

QCoro::Task<void> CropPreview::_loadSize() {
    QPointer<CropPreview> self(this);
    const QString path = _file;
    const qint64 before = _mtime();
    std::optional<DisplaySize> size = co_await ImageSizeReader::tryReadSize(path);
    if (!self) {
        co_return;
    }
    // A late answer for a picture that has since been replaced must not win over the newer one.
    if (_file != path || _mtime() != before) {
        co_return;
    }
    _imageSize = size;
    _dragStartCenter.reset();
    _layout();
    _loadedMtime = before;
}

void CropPreview::_layout() {
    const QRectF content = QRectF(rect()).adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
    const double W = content.width(), H = content.height();
    View view;
    // The size the picture decodes at; only a known view with content has one.
    QSizeF decoded;
    if (_imageSize) {
        view.iw = _imageSize->width;
        view.ih = _imageSize->height;
        const double aspect = _monitorSize.width() / _monitorSize.height();
        try {
            view.rect =
                CropService::rect(aspect, _center.x() * view.iw, _center.y() * view.ih, view.iw, view.ih);
            view.known = true;
        } catch (...) {
            // A size the rule cannot work with counts as no size at all.
        }
    }
    if (view.known) {
        const double rw = double(view.rect.width), rh = double(view.rect.height);
        view.horizontal = rw < view.iw - 1;
        view.vertical = rh < view.ih - 1;
        // Draw the centre the crop rule settles on, so a stored centre outside the dragging
        // range still shows exactly the wallpaper's crop.
        view.centerPixels = {clampCentre(_center.x() * view.iw, rw / 2, view.iw - rw / 2),
                             clampCentre(_center.y() * view.ih, rh / 2, view.ih - rh / 2)};
        if (W > 0 && H > 0) {
            view.s = W / rw;
            view.pictureRect = QRectF(content.x() + W / 2 - view.centerPixels.x() * view.s,
                                      content.y() + H / 2 - view.centerPixels.y() * view.s, view.iw * view.s,
                                      view.ih * view.s);
        }
        if (view.s > 0) {
            // What cannot be shown within the bound shows as a picture that cannot be read.
            decoded = decodedSize(std::ceil(view.iw * view.s), view.iw, view.ih);
            const double dpr = devicePixelRatioF();
            if (decoded.width() * decoded.height() > decodedAreaFactor * W * H * dpr * dpr) {
                view = View{};
            }
        }
        if (view.horizontal && view.vertical) {
            view.hint = QStringLiteral("drag to frame");
        } else if (view.vertical) {
            view.hint = QStringLiteral("drag up/down");
        } else if (view.horizontal) {
            view.hint = QStringLiteral("drag left/right");
        }
    }
    _view = view;

    const double most = double(std::numeric_limits<int>::max());
    if (!isVisible()) {
        // Sizes before the widget is shown are passing ones; decode for the size it shows at.
    } else if (_view.known && _view.s > 0 && decoded.width() >= 1 && decoded.width() <= most &&
               decoded.height() <= most) {
        _decodeFor(_file + QLatin1Char('-') + QString::number(_mtime()), decoded.toSize());
    } else {
        // Nothing to draw: keep no picture either.
        _pictureKey.clear();
        _picture = QImage();
    }

    _chip->setLabel(_label);
    _chip->move(frameWidth + 6, frameWidth + 4);
    _chip->setVisible(_view.known);
    _updateSpinner();
    update();
}

void CropPreview::_decodeFor(const QString& identity, QSize size) {
    const QString key = identity + QLatin1Char('@') + QString::number(size.width());
    if (key == _pictureKey) {
        return;
    }
    _pictureKey = key;
    _picture = decodeScaled(_file, size);
}

void CropPreview::_updateSpinner() {
    const bool spinning = !_view.known && isVisible();
    if (spinning && _spin->state() != QAbstractAnimation::Running) {
        _spin->start();
    } else if (!spinning && _spin->state() == QAbstractAnimation::Running) {
        _spin->stop();
    }
}

void CropPreview::paintEvent(QPaintEvent*) {
    const QPalette& colors = palette();
    QPainter painter(this);
    painter.fillRect(rect(), colors.color(QPalette::Window));
    const QRectF content = QRectF(rect()).adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
    if (!_view.known) {
        if (content.width() > 0 && content.height() > 0) {
            const double d = std::min({double(spinnerDiameter), content.width(), content.height()});
            QRectF box(0, 0, d, d);
            box.moveCenter(content.center());
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colors.color(QPalette::Highlight), 1.5, Qt::SolidLine, Qt::FlatCap));
            const double angle = _spin->currentValue().toDouble();
            painter.drawArc(box.adjusted(0.75, 0.75, -0.75, -0.75), int(-angle * 16), 270 * 16);
        }
    } else {
        painter.save();
        painter.setClipRect(content);
        if (!_picture.isNull() && !_view.pictureRect.isEmpty()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(_view.pictureRect, _picture);
        }
        if (!_view.hint.isEmpty()) {
            painter.setFont(smallFont(this));
            painter.setPen(colors.color(QPalette::WindowText));
            const QFontMetricsF metrics(painter.font());
            const QRectF line(content.left(), content.bottom() - 4 - metrics.height(), content.width(),
                              metrics.height());
            painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, _view.hint);
        }
        painter.restore();
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.color(QPalette::Highlight));
    const QRect all = rect();
    // The frame as four bands, so it covers exactly two pixels on each side.
    painter.drawRect(QRect(0, 0, all.width(), frameWidth));
    painter.drawRect(QRect(0, all.height() - frameWidth, all.width(), frameWidth));
    painter.drawRect(QRect(0, 0, frameWidth, all.height()));
    painter.drawRect(QRect(all.width() - frameWidth, 0, frameWidth, all.height()));
}

void CropPreview::resizeEvent(QResizeEvent*) {
    _layout();
}

void CropPreview::showEvent(QShowEvent*) {
    _layout();
}

void CropPreview::hideEvent(QHideEvent*) {
    _updateSpinner();
}

void CropPreview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hasDragSurface()) {
        event->ignore();
        return;
    }
    _pressAt = event->position();
    _dragRecognised = false;
    event->accept();
}

void CropPreview::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressAt) {
        event->ignore();
        return;
    }
    if (!_dragRecognised) {
        if ((event->position() - *_pressAt).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        _dragRecognised = true;
        if (_view.known && _view.s > 0) {
            _dragStartCenter = _view.centerPixels;
            _dragStartPointer = event->globalPosition();
        }
        return;
    }
    if (!_dragStartCenter || !_dragStartPointer || !_view.known || _view.s <= 0) {
        return;
    }
    const QPointF p = event->globalPosition();
    const double rw = double(_view.rect.width), rh = double(_view.rect.height);
    const double x = clampCentre(_dragStartCenter->x() + (p.x() - _dragStartPointer->x()) / _view.s, rw / 2,
                                 _view.iw - rw / 2);
    // Minus: a vertical drag carries the picture with the pointer, not the crop window.
    const double y = clampCentre(_dragStartCenter->y() - (p.y() - _dragStartPointer->y()) / _view.s, rh / 2,
                                 _view.ih - rh / 2);
    if (_onChanged) {
        _onChanged(_monitorIndex, QPointF(x / _view.iw, y / _view.ih));
    }
}

void CropPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressAt) {
        event->ignore();
        return;
    }
    const bool recognised = _dragRecognised;
    _pressAt.reset();
    _dragRecognised = false;
    if (recognised) {
        _dragStartCenter.reset();
        _dragStartPointer.reset();
        if (_onDragEnd) {
            _onDragEnd();
        }
    }
}

} // namespace vl
