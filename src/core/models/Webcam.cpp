/*
 * Reads catalogue entries from loosely typed JSON: text members through a display form, numbers
 * from JSON numbers or from decimal, hex, NaN or Infinity text, and the range saturated into 64
 * bits. It also derives the cached picture's file name from the uri. That name falls back to
 * "webcam.jpg" whenever the last uri part could name a folder, a path, a control character or one
 * of the program's own files.
 */
#include "core/models/Webcam.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vl {

namespace {

// The text a JSON value reads as when shown: strings as they are, scalars printed, lists and
// objects in the "[a, b]" / "{k: v}" form.
QString textForm(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case Json::value_t::array: {
        QStringList parts;
        for (const auto& item : v) {
            parts << textForm(item);
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QStringList parts;
        for (const auto& [key, item] : v.items()) {
            parts << QString::fromStdString(key) + QStringLiteral(": ") + textForm(item);
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        // Numbers and booleans come back as their JSON text, so true gives "true" and 42 gives
        // "42".
        return QString::fromUtf8(writeJson(v));
    }
}

QString memberText(const Json& object, const char* name) {
    const auto it = object.find(name);
    // A missing or null member gives an empty string, not "null".
    if (it == object.end() || it->is_null()) {
        return {};
    }
    return textForm(*it).trimmed();
}

std::optional<double> parseDecimal(const QString& text) {
    // Forms like "1.", ".5" and "+2e3" match. "NaN" and "Infinity" only match with exactly that
    // casing.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    static const QRegularExpression special(QStringLiteral(R"(^([+-]?)(NaN|Infinity)$)"));
    if (decimal.match(text).hasMatch()) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok) {
            return v;
        }
        // Out of double range: the magnitude is infinite, or the value underflows to zero.
        const bool negative = text.startsWith(QLatin1Char('-'));
        // "1e-400" gives 0 and "-1e400" gives minus infinity.
        const bool tiny = text.contains(QStringLiteral("e-"), Qt::CaseInsensitive);
        const double mag = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -mag : mag;
    }
    const auto m = special.match(text);
    if (m.hasMatch()) {
        if (m.captured(2) == QStringLiteral("NaN")) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return m.captured(1) == QStringLiteral("-") ? -std::numeric_limits<double>::infinity()
                                                    : std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

std::int64_t saturatingRound(double v) {
    const double r = std::round(v); // halves away from zero
    // 9223372036854775807.0 rounds to 2^63 as a double, so this catches every value from 2^63 up.
    // Casting it would be undefined. The only caller passes finite values only.
    if (r >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (r <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

} // namespace

// Text is trimmed before parsing, so " 12.5 " gives 12.5. Unparsable text, booleans, null, arrays
// and objects give 0. "NaN" gives NaN.
double Webcam::_toDouble(const Json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return parseDecimal(QString::fromStdString(value.get<std::string>()).trimmed()).value_or(0.0);
    }
    return 0.0;
}

std::optional<std::int64_t> Webcam::_toInt(const Json& value) {
    // A JSON number goes through its text form. 2.6 then misses the integer pattern and rounds to
    // 3 below. true misses both patterns and gives none.
    const QString text = value.is_null() ? QString() : textForm(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Hex is accepted with either sign, so "-0x10" gives -16.
    static const QRegularExpression integer(QStringLiteral(R"(^([+-]?)(0[xX]([0-9a-fA-F]+)|(\d+))$)"));
    const auto m = integer.match(text);
    if (m.hasMatch()) {
        bool ok = false;
        const bool negative = m.captured(1) == QStringLiteral("-");
        const QString digits = m.captured(3).isEmpty() ? m.captured(4) : m.captured(3);
        const qulonglong magnitude = digits.toULongLong(&ok, m.captured(3).isEmpty() ? 10 : 16);
        // A negative magnitude may reach 2^63, and the unsigned wrap turns "-9223372036854775808"
        // into the 64-bit minimum. A larger value such as "99999999999999999999" fails here and
        // saturates through the decimal path.
        if (ok && magnitude <= (negative ? 9223372036854775808ull : 9223372036854775807ull)) {
            return negative ? static_cast<std::int64_t>(0ull - magnitude)
                            : static_cast<std::int64_t>(magnitude);
        }
    }
    const auto d = parseDecimal(text);
    if (d && std::isfinite(*d)) {
        return saturatingRound(*d);
    }
    return std::nullopt;
}

Webcam Webcam::fromJson(const Json& object) {
    Webcam w;
    if (!object.is_object()) {
        return w;
    }
    w.location = memberText(object, "location");
    w.uri = memberText(object, "uri");
    // A missing member becomes null. null makes lat and lng 0 and leaves range at 2500.
    const auto member = [&](const char* name) { return object.contains(name) ? object.at(name) : Json(); };
    w.lat = _toDouble(member("lat"));
    w.lng = _toDouble(member("lng"));
    w.range = _toInt(member("range")).value_or(2500);
    return w;
}

namespace {

// What the program itself keeps in the data folder; a cached picture must never take one of
// these names, nor the side name one of them has while the atomic write replaces it.
bool isOwnName(const QString& part) {
    static const QStringList own = {
        QStringLiteral("settings.toml"),
        QStringLiteral("state.json"),
        QStringLiteral("app.lock"),
        QStringLiteral("instance.json"),
        QStringLiteral("vistaloom.jpg"),
        QStringLiteral("vistaloom-0.jpg"),
        QStringLiteral("vistaloom-1.jpg"),
        QStringLiteral("vistaloom-cropped.jpg"),
        QStringLiteral("ai"),
        QStringLiteral("tile-cache"),
        QStringLiteral("update"),
    };
    // The atomic write's side file is the name, "." and six random letters or digits.
    static const QRegularExpression sideFile(QStringLiteral("^(.*)\\.[A-Za-z0-9]{6}$"));
    // "state.json.a1B2c3" captures "state.json" and counts as the program's own name. Both checks
    // ignore case, so "STATE.JSON" does too.
    const QRegularExpressionMatch side = sideFile.match(part);
    for (const QString& name : own) {
        if (part.compare(name, Qt::CaseInsensitive) == 0 ||
            (side.hasMatch() && side.captured(1).compare(name, Qt::CaseInsensitive) == 0)) {
            return true;
        }
    }
    return false;
}

bool hasControlCharacter(const QString& part) {
    // Other_Control covers characters such as newline, tab and DEL.
    return std::any_of(part.begin(), part.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

QString Webcam::fileName() const {
    // Without a "/", lastIndexOf gives -1, so mid(0) takes the whole uri. A trailing "/" leaves an
    // empty part and so the fallback.
    const QString part = uri.mid(uri.lastIndexOf(QLatin1Char('/')) + 1);
    // A backslash or colon could act as a separator or drive prefix on Windows. "." and ".." would
    // name folders rather than files.
    if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral("..") ||
        part.contains(QLatin1Char('\\')) || part.contains(QLatin1Char(':')) || isOwnName(part) ||
        hasControlCharacter(part)) {
        return QStringLiteral("webcam.jpg");
    }
    return part;
}

QString Webcam::displayName() const {
    return location.isEmpty() ? uri : location;
}

} // namespace vl
