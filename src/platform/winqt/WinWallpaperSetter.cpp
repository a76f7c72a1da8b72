#include <QDir>

#include "platform/WallpaperSetter.h"
#include "platform/win/WindowsWallpaper.h"
#include "platform/winqt/WinErrorGlue.h"

namespace vl {

namespace {
class WinWallpaperSetter final : public WallpaperSetter {
public:
    void setWallpaper(const QString& path) override {
        // Windows wants its own separators in a path it stores for later.
        const std::string native = QDir::toNativeSeparators(path).toStdString();
        callWindows([&] { win::WindowsWallpaper::process().set(native); });
    }
};
} // namespace

WallpaperSetter& systemWallpaperSetter() {
    static WinWallpaperSetter setter;
    return setter;
}

} // namespace vl
