#include <memory>
#include <utility>

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>

#include "platform/SystemTheme.h"
#include "platform/win/TitleBarTheme.h"

namespace vl {

namespace {

// The apps' light/dark mode from "AppsUseLightTheme": 0 is dark, anything else or no value light.
// Switching the mode broadcasts a setting change to every top-level window, Qt's hidden ones
// included, which is where this hears of it.
class WinSystemTheme final : public QObject, public SystemTheme, public QAbstractNativeEventFilter {
public:
    ~WinSystemTheme() override {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    bool isDark() const override { return _dark; }

    void watch(Listener listener) override {
        _listener = std::move(listener);
        QCoreApplication::instance()->installNativeEventFilter(this);
        _dark = _readDark();
        _tell();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const MSG* msg = static_cast<const MSG*>(message);
        if (eventType == "windows_generic_MSG" && win::isAppThemeChange(msg->message, msg->lParam)) {
            // Every window hears the broadcast; only a real change is passed on.
            const bool dark = _readDark();
            if (dark != _dark) {
                _dark = dark;
                _tell();
            }
        }
        return false;
    }

private:
    static bool _readDark() {
        const auto light = win::readAppsUseLightTheme();
        return light && *light == 0;
    }

    // On the event loop, never inside Qt's window procedure or the caller's watch().
    void _tell() {
        QMetaObject::invokeMethod(
            this,
            [this, dark = _dark] {
                if (_listener) {
                    _listener(dark);
                }
            },
            Qt::QueuedConnection);
    }

    Listener _listener;
    bool _dark = false;
};

} // namespace

std::unique_ptr<SystemTheme> SystemTheme::create() {
    return std::make_unique<WinSystemTheme>();
}

} // namespace vl
