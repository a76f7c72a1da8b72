#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "support/JsonWriter.h"

namespace vl {

// One entry of the packaged catalogue. Immutable once built.
class Webcam {
public:
    QString location;
    QString uri;
    double lat = 0.0;
    double lng = 0.0;
    std::int64_t range = 2500;

    // Builds an entry from one JSON object; unreadable members fall back to their defaults.
    static Webcam fromJson(const Json& object);

    // The name of the cached picture in the data folder: the part of the uri after its last
    // "/", query included, or "webcam.jpg" when that part is empty or would not stay a plain
    // file name inside the data folder.
    QString fileName() const;
    // location, or the uri when location is empty.
    QString displayName() const;

    bool operator==(const Webcam&) const = default;

    static double _toDouble(const Json& value);
    static std::optional<std::int64_t> _toInt(const Json& value);
};

} // namespace vl
