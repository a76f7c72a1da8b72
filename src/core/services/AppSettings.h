#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace vl {

// The value of settings.toml in the data folder. Immutable: changes make a copy.
class AppSettings {
public:
    static const QString defaultServerUrl;
    static QString defaultMapsApiKey();
    static QString defaultUpdatesBaseUrl();

    QString comfyUiServerUrl = defaultServerUrl;
    QString mapsApiKey = defaultMapsApiKey();
    std::int64_t pollTimeoutMinutes = 60;
    QString updatesBaseUrl = defaultUpdatesBaseUrl();
    bool updatesEnabled = true;

    // Reads the file, creating it with defaults when missing and completing a missing table.
    // Never fails: any failure gives the default value and leaves the file as it was.
    static QCoro::Task<AppSettings> load();

    // Writes this value as the whole file; fails with the file system's error.
    QCoro::Task<void> save() const;

    AppSettings copyWith(std::optional<QString> comfyUiServerUrl = std::nullopt,
                         std::optional<QString> mapsApiKey = std::nullopt,
                         std::optional<bool> updatesEnabled = std::nullopt) const;

    // The text that save writes.
    QByteArray toToml() const;

    bool operator==(const AppSettings&) const = default;

    static QString _normalizedUpdatesUrl(const std::optional<QString>& text);
};

// A TOML basic string: quoted, with backslash, quote and control characters escaped.
QString tomlBasicString(const QString& value);

} // namespace vl
