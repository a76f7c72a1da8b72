/*
 * Provides the program's InstallerLauncher on Windows. The path gets native separators, then the
 * back-end checks the signature against the publisher and starts the installer, and its failures
 * surface as StateError or IoError.
 */
#include <QDir>

#include "platform/InstallerLauncher.h"
#include "platform/win/WindowsInstaller.h"
#include "platform/winqt/WinErrorGlue.h"

namespace vl {

namespace {
class WinInstallerLauncher final : public InstallerLauncher {
public:
    void verifyAndStart(const QString& path, const QString& publisher) override {
        const std::string native = QDir::toNativeSeparators(path).toStdString();
        callWindows([&] { win::verifyAndStartInstaller(native, publisher.toStdString()); });
    }
};
} // namespace

std::unique_ptr<InstallerLauncher> InstallerLauncher::create() {
    return std::make_unique<WinInstallerLauncher>();
}

} // namespace vl
