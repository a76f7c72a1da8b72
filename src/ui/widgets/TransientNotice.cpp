/*
 * Shows a plain-text bar across the bottom of a window. It first removes any earlier notice with
 * the same object name, then follows the window's resizes through an event filter, and hides and
 * deletes itself when the clock's single shot fires.
 */
#include "ui/widgets/TransientNotice.h"

#include <QEvent>

#include "ui/config/Theme.h"

namespace vl {

TransientNotice::TransientNotice(const QString& text, Clock& clock, Duration shown, QWidget* window)
    : QLabel(text, window) {
    // Only direct children of the window are searched, so notices are matched by object name
    // alone.
    for (QLabel* old : window->findChildren<QLabel*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly)) {
        if (old != this) {
            old->hide();
            old->deleteLater();
        }
    }
    setObjectName(QString::fromLatin1(name));
    setTextFormat(Qt::PlainText);
    setContentsMargins(16, 14, 16, 14);
    Theme::fill(this, &ColorScheme::inverseSurface);
    Theme::use(this, {{QPalette::WindowText, &ColorScheme::inverseOnSurface}});
    // The window's resize events reach eventFilter, which re-places the bar; without this the bar
    // would keep its first width and position.
    window->installEventFilter(this);
    _place();
    raise();
    show();
    _timer = clock.singleShot(shown, [this] {
        hide();
        deleteLater();
    });
}

bool TransientNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        _place();
    }
    return QLabel::eventFilter(watched, event);
}

void TransientNotice::_place() {
    const QWidget* w = parentWidget();
    const int h = sizeHint().height();
    // Spans the full window width, with its height taken from sizeHint and anchored to the bottom
    // edge: for an 800 x 600 window and a 48-pixel hint, the bar covers y 552 to 600.
    setGeometry(0, w->height() - h, w->width(), h);
}

} // namespace vl
