#pragma once

#include <optional>

#include <QString>

namespace vl {

enum class UpdateSource { manifest, html, none };

// "UpdateSource.manifest", "UpdateSource.html", "UpdateSource.none".
QString toString(UpdateSource source);

// What one update check found out.
struct UpdateCheck {
    std::optional<QString> latestVersion; // the newer version found
    std::optional<QString> artifact;      // base file name of this platform's installer of it
    UpdateSource source = UpdateSource::none;
    std::optional<QString> error; // why the check did not decide

    bool hasUpdate() const { return latestVersion && artifact; }
    bool operator==(const UpdateCheck&) const = default;
};

} // namespace vl
