/*
 * Shows the chosen monitor's crop preview with the status line over its lower left, or a centred
 * spinner when there is no preview file on disk or the monitor index is out of range. refresh
 * reads the state, makes the CropPreview on first need and rebuilds it after that, then sets which
 * children are visible and calls _place. resizeEvent also calls _place, which centres the spinner
 * and fits the preview to the monitor's shape through previewSize. The preview's callbacks write
 * crop-centre moves and commits straight back to the state.
 */
#include "ui/widgets/MonitorCropRow.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QLabel>
#include <QPainter>

#include "core/providers/AppState.h"
#include "ui/config/Theme.h"
#include "ui/widgets/CropPreview.h"
#include "ui/widgets/ProgressRing.h"

namespace vl {

namespace {

// The spinner's diameter; _place centres it with this value.
constexpr int spinnerSize = 36;

} // namespace

MonitorCropRow::MonitorCropRow(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    Theme::fill(this, &ColorScheme::surface, false);
    _spinner = new ProgressRing(spinnerSize, 4, this);
    _status = new QLabel(this);
    _status->setTextFormat(Qt::PlainText);
    _status->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = _status->font();
    font.setPixelSize(11);
    _status->setFont(font);
    Theme::use(_status, {{QPalette::WindowText, &ColorScheme::onSurfaceVariant}});
    refresh();
}

QSize MonitorCropRow::previewSize(QSize row, QSizeF monitor) {
    // A zero height gives an infinite aspect and 0 by 0 gives NaN; both return an empty size.
    const double aspect = monitor.width() / monitor.height();
    if (!std::isfinite(aspect) || aspect <= 0) {
        return {0, 0};
    }
    // The height is the smaller of the row height less 16 and the width less 16 turned into a
    // height; for a 400x200 row and a 1920x1080 monitor that is min(184, 384/1.78 = 216) = 184,
    // giving 327x184. A row under 16 pixels clamps it to 0.
    const double h = std::max(0.0, std::min(row.height() - 16.0, (row.width() - 16.0) / aspect));
    return {static_cast<int>(std::lround(aspect * h)), static_cast<int>(std::lround(h))};
}

void MonitorCropRow::refresh() {
    const int index = _state.monitorIndex;
    const bool haveMonitor = index >= 0 && index < _state.monitors.size();
    // Looked at on every refresh: the file can go away between two of them.
    const bool show = _state.previewFile && !_state.previewFile->isEmpty() &&
                      QFileInfo::exists(*_state.previewFile) && haveMonitor;
    // _place reads this flag, so it must be set before the call below.
    _showingPreview = show;
    if (show) {
        // Kept so a later resize can size the preview without reading the state again.
        _monitor = _state.monitors[index];
        const QPointF center = _state.cropCenter(index);
        if (!_preview) {
            // The lambdas hold a pointer to the state, which must outlive the preview.
            AppState* state = &_state;
            _preview = new CropPreview(
                *_state.previewFile, _monitor, index, index + 1, center,
                [state](int monitorIndex, QPointF point) { state->updateCropCenter(monitorIndex, point); },
                [state] { state->commitCropCenter(); }, this);
        } else {
            _preview->rebuild(*_state.previewFile, _monitor, index, index + 1, center);
        }
        // The label is only touched when the text differs, which skips a needless relayout.
        if (_status->text() != _state.status) {
            _status->setText(_state.status);
        }
    }
    if (_preview) {
        _preview->setVisible(show);
    }
    _status->setVisible(show);
    _spinner->setVisible(!show);
    _place();
    if (show) {
        // The preview is made after the label and would otherwise be stacked over it.
        _status->raise();
    }
    update();
}

void MonitorCropRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

void MonitorCropRow::_place() {
    // The spinner is centred even while hidden, so it is already in place when shown.
    _spinner->move((width() - spinnerSize) / 2, (height() - spinnerSize) / 2);
    if (!_showingPreview) {
        return;
    }
    const QSize size = previewSize(this->size(), _monitor);
    _preview->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                          size.height());
    _status->adjustSize();
    _status->move(8, height() - 4 - _status->height());
}

void MonitorCropRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

} // namespace vl
