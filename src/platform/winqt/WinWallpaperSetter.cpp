#include <QDir>

#include "platform/WallpaperSetter.h"
#include "platform/win/WindowsWallpaper.h"
#include "platform/winqt/WinErrorGlue.h"

namespace vl {

namespace {
class WinWallpaperSetter final : public WallpaperSetter {
public:
    // user32 answers at once, so the call is made right here; the task only fits the interface
    // that the Linux desktops, whose tools take their time, need.
    QCoro::Task<void> setWallpaper(QString path) override {
        // Windows wants its own separators in a path it stores for later.
        const std::string native = QDir::toNativeSeparators(path).toStdString();
        callWindows([&native] { win::WindowsWallpaper::process().set(native); });
        co_return;
    }
};
} // namespace

WallpaperSetter& systemWallpaperSetter() {
    static WinWallpaperSetter setter;
    return setter;
}

} // namespace vl
