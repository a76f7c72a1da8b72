#pragma once

#include <memory>

#include <QString>

namespace vl {

// The key under which the update site publishes this platform's installer, so a Linux user is
// offered the Linux package and never a Windows installer.
#ifdef _WIN32
inline constexpr const char* updatePlatformKey = "windows";
#else
inline constexpr const char* updatePlatformKey = "linux";
#endif

// Checks a downloaded installer and starts it as a process of its own, without waiting for it.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Starts the installer at the absolute path only when its signature verifies and names the
    // publisher as its signer. Fails with StateError when the file is refused (nothing is started
    // then) and with IoError carrying the system's text when the start itself fails.
    virtual void verifyAndStart(const QString& path, const QString& publisher) = 0;

    // The back-end of the platform the program was built for.
    static std::unique_ptr<InstallerLauncher> create();
};

} // namespace vl
