#include <exception>

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QSet>

#include "platform/TopLevelWindow.h"
#include "platform/win/ProgramIcon.h"
#include "platform/win/TitleBarTheme.h"

namespace vl {

namespace {

// Sees every message Qt's windows get, before Qt handles it; takes none of them. Qt 6.4 leaves
// the title bar light, so a change of the app mode is applied to the bar here.
class TitleBarFollower final : public QAbstractNativeEventFilter {
public:
    void follow(HWND window) { _windows.insert(window); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DESTROY) {
            _windows.remove(msg->hwnd);
        } else if (_windows.contains(msg->hwnd) && win::isAppThemeChange(msg->message, msg->lParam)) {
            win::ApplyTitleBarTheme(msg->hwnd);
        }
        return false;
    }

private:
    QSet<HWND> _windows;
};

} // namespace

void prepareTopLevelWindow(quintptr nativeHandle) {
    const HWND window = reinterpret_cast<HWND>(nativeHandle);
    // Without the icon the window still works; the system's default stands in.
    try {
        win::setProgramIcon(window, GetModuleHandleW(nullptr));
    } catch (const std::exception&) {
    }
    win::ApplyTitleBarTheme(window);
    // One filter for the life of the application, installed with the first window.
    static TitleBarFollower* follower = [] {
        auto* filter = new TitleBarFollower;
        QCoreApplication::instance()->installNativeEventFilter(filter);
        return filter;
    }();
    follower->follow(window);
}

} // namespace vl
