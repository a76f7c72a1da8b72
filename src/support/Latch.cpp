/*
 * Opens the latch once and queues any waiting coroutine's resumption on the event loop through the
 * latch's own context object.
 */
#include "support/Latch.h"

#include <utility>

namespace vl {

void Latch::open() {
    if (_open) {
        return;
    }
    _open = true;
    if (_waiter) {
        QMetaObject::invokeMethod(
            &_context, [h = std::exchange(_waiter, {})] { h.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace vl
