#include "platform/InstallerLauncher.h"

#include <QDir>

#include "support/Errors.h"

namespace vl {

namespace {

// A Linux package is installed by the system's package manager, which checks it against the
// distribution's keys; the program has no check of its own for it, and it never runs downloaded
// code unchecked, so it starts nothing and tells the user what to do instead.
class LinuxInstallerLauncher final : public InstallerLauncher {
public:
    void verifyAndStart(const QString& path, const QString& /*publisher*/) override {
        const QString native = QDir::toNativeSeparators(path);
        throw StateError(
            QStringLiteral("Updates are not installed from within the program on Linux; install the "
                           "downloaded package %1 with the system's package manager (for example "
                           "\"sudo apt install %1\")")
                .arg(native));
    }
};

} // namespace

std::unique_ptr<InstallerLauncher> InstallerLauncher::create() {
    return std::make_unique<LinuxInstallerLauncher>();
}

} // namespace vl
