#include "support/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "support/Errors.h"

namespace vl {

namespace {

void writeDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        throw FormatError(QStringLiteral("JSON cannot hold a non-finite number"));
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // Shortest digits that read back as the same double, then laid out the way JavaScript
    // prints numbers: plain notation for exponents from -7 to 20, scientific otherwise.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    const int exponent = std::stoi(sci.substr(ePos + 1));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int n = static_cast<int>(digits.size());

    out += sign;
    if (exponent >= 21 || exponent < -6) {
        out += digits.substr(0, 1);
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent > 0 ? "+" : "-";
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        if (n <= exponent + 1) {
            out += digits;
            out.append(static_cast<size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<size_t>(exponent + 1));
        }
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
}

void writeString(std::string& out, const std::string& s) {
    // nlohmann's escaping is the usual one: \" \\ \b \f \n \r \t and \u00xx for other control
    // characters, everything else as UTF-8; invalid UTF-8 becomes U+FFFD instead of failing.
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void tooDeep() {
    throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(maxJsonDepth));
}

void write(std::string& out, const Json& v, int depth) {
    if (v.is_structured() && depth >= maxJsonDepth) {
        tooDeep();
    }
    switch (v.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        writeDouble(out, v.get<double>());
        break;
    case Json::value_t::string:
        writeString(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            write(out, item, depth + 1);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            writeString(out, key);
            out += ':';
            write(out, item, depth + 1);
        }
        out += '}';
        break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        throw FormatError(QStringLiteral("JSON value cannot be written"));
    }
}

} // namespace

QByteArray writeJson(const Json& value) {
    std::string out;
    write(out, value, 0);
    return QByteArray::fromStdString(out);
}

namespace {

// Whether the text's arrays and objects nest deeper than we read. Strings are skipped the way
// JSON reads them, so for valid JSON the count is exact; invalid JSON fails in the parser anyway.
bool nestsTooDeep(const QByteArray& text) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

Json parseJson(const QByteArray& text) {
    if (nestsTooDeep(text)) {
        return Json(Json::value_t::discarded);
    }
    // Without exceptions the parser also gives a discarded value for a number it cannot hold.
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

Json decodeJson(const QByteArray& text) {
    if (nestsTooDeep(text)) {
        tooDeep();
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    } catch (const Json::exception&) {
        // The one other failure of parsing: a number beyond a double's range.
        throw FormatError(QStringLiteral("JSON number out of range"));
    }
}

} // namespace vl
