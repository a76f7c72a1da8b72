// The state file: where the user left off, written whole after each change and read once at
// start-up.
#include <cmath>
#include <limits>

#include <QFile>

#include <nlohmann/json.hpp>

#include "core/providers/AppState.h"
#include "core/utils/AppPaths.h"
#include "core/utils/Utf8.h"
#include "support/AtomicFile.h"
#include "support/JsonWriter.h"

namespace vl {

namespace {

// A JSON integer that fits our integers; floating-point numbers are not integers here, even
// when whole, and neither are integers too big to hold.
std::optional<std::int64_t> integerOf(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// [x, y] of two finite numbers. A centre at infinity could never be cropped around, nor written
// back, which would stop every later save.
std::optional<QPointF> pairOf(const Json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
        return std::nullopt;
    }
    const double x = value[0].get<double>();
    const double y = value[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    return QPointF(x, y);
}

QString textOf(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromUtf8(writeJson(value));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

QString AppState::_stateFile() const {
    return AppPaths::file(QStringLiteral("state.json"));
}

void AppState::_saveState() {
    if (!_stateRead) {
        return;
    }
    try {
        Json root = Json::object();
        if (const auto webcam = selected()) {
            root["selected_uri"] = utf8(webcam->uri);
        }
        if (!cropCenters.empty()) {
            Json locations = Json::object();
            for (const auto& [uri, perMonitor] : cropCenters) {
                Json byMonitor = Json::object();
                for (const auto& [monitor, center] : perMonitor) {
                    byMonitor[utf8(monitor)] = Json::array({center.x(), center.y()});
                }
                locations[utf8(uri)] = std::move(byMonitor);
            }
            root["crop_centers"] = std::move(locations);
        }
        if (!aiDurations.empty()) {
            Json durations = Json::object();
            for (const auto& [variant, duration] : aiDurations) {
                durations[utf8(aiVariantName(variant))] = static_cast<std::int64_t>(duration.count());
            }
            root["ai_durations_ms"] = std::move(durations);
        }
        if (const Duration combined = combinedAiDuration(); combined >= Duration(1)) {
            root["ai_duration_ms"] = static_cast<std::int64_t>(combined.count());
        }
        root["wallpaper_active"] = wallpaperActive;
        root["ai_upsample"] = aiUpsample;
        root["ai_aspect_fill"] = aiAspectFill;
        root["monitor_index"] = monitorIndex;
        // Written beside the old file and renamed over it: a crash or a full disk must not
        // leave half a file, which would lose every crop centre at the next start.
        writeFileAtomic(_stateFile(), writeJson(root));
    } catch (...) {
        // The state stays in memory; the next save tries again.
    }
}

QCoro::Task<int> AppState::_restoreState() {
    int index = 0;
    try {
        index = _readStateFile();
    } catch (...) {
        // A damaged file keeps what was read before the damage, and the first location.
    }
    // From here on a save cannot overwrite anything this run has not seen.
    _stateRead = true;
    co_return index;
}

int AppState::_readStateFile() {
    QFile file(_stateFile());
    if (!file.exists()) {
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || !decodeUtf8(bytes)) {
        return 0;
    }
    return _restoreFrom(parseJson(bytes));
}

int AppState::_restoreFrom(const Json& root) {
    if (root.is_discarded() || !root.is_object()) {
        return 0;
    }

    if (const auto it = root.find("crop_centers"); it != root.end() && it->is_object()) {
        cropCenters.clear();
        for (const auto& [location, value] : it->items()) {
            if (!value.is_object()) {
                continue;
            }
            OrderedMap<QString, QPointF> collected;
            for (const auto& [monitor, pair] : value.items()) {
                if (const auto center = pairOf(pair)) {
                    collected.insertOrAssign(QString::fromStdString(monitor), *center);
                }
            }
            if (!collected.empty()) {
                cropCenters.insertOrAssign(QString::fromStdString(location), std::move(collected));
            }
        }
    }

    if (const auto it = root.find("ai_durations_ms"); it != root.end() && it->is_object()) {
        aiDurations.clear();
        for (const auto& [name, value] : it->items()) {
            const auto variant = aiVariantNamed(QString::fromStdString(name));
            const auto ms = integerOf(value);
            if (variant && ms && *ms > 0) {
                aiDurations.insertOrAssign(*variant, Duration(*ms));
            }
        }
    }

    if (const auto it = root.find("ai_duration_ms"); it != root.end()) {
        const auto ms = integerOf(*it);
        if (ms && *ms > 0 && aiDurations.empty()) {
            aiDurations.insertOrAssign(AiVariant::fill, Duration(*ms));
        }
    }

    const auto restoreSwitch = [&root](const char* key, bool& field) {
        if (const auto it = root.find(key); it != root.end() && it->is_boolean()) {
            field = it->get<bool>();
        }
    };
    restoreSwitch("wallpaper_active", wallpaperActive);
    restoreSwitch("ai_upsample", aiUpsample);
    restoreSwitch("ai_aspect_fill", aiAspectFill);

    if (const auto it = root.find("monitor_index"); it != root.end()) {
        const auto index = integerOf(*it);
        if (index && *index >= 0 && *index < monitors.size()) {
            monitorIndex = static_cast<int>(*index);
        }
    }

    QString uri;
    if (const auto it = root.find("selected_uri"); it != root.end() && !it->is_null()) {
        uri = textOf(*it).trimmed();
    }
    if (uri.isEmpty()) {
        return 0;
    }
    for (int i = 0; i < webcams.size(); ++i) {
        if (webcams.at(i).uri == uri) {
            return i;
        }
    }
    return 0;
}

} // namespace vl
