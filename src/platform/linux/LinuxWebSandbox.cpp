/*
 * Tells whether the web engine can start: always without root; as root, only when
 * QTWEBENGINE_DISABLE_SANDBOX is set to anything but "0", or the Chromium flags include
 * --no-sandbox as a space-separated word.
 */
#include "platform/WebSandbox.h"

#include <unistd.h>

#include <QByteArray>
#include <QList>

namespace vl {

bool webEngineCanStart() {
    if (geteuid() != 0) {
        return true;
    }
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disabled.isEmpty() && disabled != "0") {
        return true;
    }
    const QList<QByteArray> flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
    return flags.contains("--no-sandbox");
}

} // namespace vl
