#include "core/services/AppSettings.h"

#include <optional>
#include <string>

#include <QFile>
#include <QFileInfo>

#include <toml++/toml.h>

#include "core/utils/AppPaths.h"
#include "core/utils/Utf8.h"
#include "support/AtomicFile.h"
#include "support/BuildConfig.h"
#include "support/Errors.h"

namespace vl {

const QString AppSettings::defaultServerUrl = QStringLiteral("http://127.0.0.1:8189");

QString AppSettings::defaultMapsApiKey() {
    return QString::fromUtf8(build::defaultMapsApiKey);
}

QString AppSettings::defaultUpdatesBaseUrl() {
    return QString::fromUtf8(build::updatesBaseUrl);
}

namespace {

QString firstStartText() {
    return QStringLiteral("# Vistaloom settings.\n"
                          "\n"
                          "[comfyui]\n"
                          "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
                          "server_url = \"") +
           AppSettings::defaultServerUrl + QStringLiteral("\"\n");
}

QString mapsRepairBlock() {
    return QStringLiteral("\n"
                          "[maps]\n"
                          "# Google Maps JS API key (3D map view).\n"
                          "api_key = \"") +
           AppSettings::defaultMapsApiKey() + QStringLiteral("\"\n");
}

QString updatesRepairBlock() {
    return QStringLiteral("\n"
                          "[updates]\n"
                          "# Where published installer artifacts live.\n"
                          "base_url = \"") +
           AppSettings::defaultUpdatesBaseUrl() +
           QStringLiteral("\"\n"
                          "enabled = true\n");
}

// Thrown for a value of the wrong type; load turns it into the defaults like a syntax error.
struct WrongType {};

const toml::table* tableOf(const toml::table& root, const char* name) {
    const toml::node* node = root.get(name);
    if (!node) {
        return nullptr;
    }
    if (!node->is_table()) {
        throw WrongType{};
    }
    return node->as_table();
}

std::optional<QString> stringOf(const toml::table* table, const char* key) {
    if (!table) {
        return std::nullopt;
    }
    const toml::node* node = table->get(key);
    if (!node) {
        return std::nullopt;
    }
    if (!node->is_string()) {
        throw WrongType{};
    }
    return QString::fromStdString(node->as_string()->get());
}

toml::table parse(const QString& text) {
    const std::string utf8 = text.toStdString();
    return toml::parse(utf8);
}

AppSettings fromTable(const toml::table& root) {
    const toml::table* comfyui = tableOf(root, "comfyui");
    const toml::table* maps = tableOf(root, "maps");
    const toml::table* updates = tableOf(root, "updates");

    AppSettings s;
    const QString url = stringOf(comfyui, "server_url").value_or(QString()).trimmed();
    s.comfyUiServerUrl = url.isEmpty() ? AppSettings::defaultServerUrl : url;

    const QString key = stringOf(maps, "api_key").value_or(QString()).trimmed();
    s.mapsApiKey = key.isEmpty() ? AppSettings::defaultMapsApiKey() : key;

    s.pollTimeoutMinutes = 60;
    if (comfyui) {
        if (const toml::node* node = comfyui->get("poll_timeout_minutes")) {
            if (!node->is_integer()) {
                throw WrongType{};
            }
            const std::int64_t minutes = node->as_integer()->get();
            s.pollTimeoutMinutes = minutes < 1 ? 60 : minutes;
        }
    }

    s.updatesBaseUrl = AppSettings::_normalizedUpdatesUrl(stringOf(updates, "base_url"));
    s.updatesEnabled = true;
    if (updates) {
        if (const toml::node* node = updates->get("enabled"); node && node->is_boolean()) {
            s.updatesEnabled = node->as_boolean()->get();
        }
    }
    return s;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw IoError(file.errorString());
    }
    auto text = decodeUtf8(bytes);
    if (!text) {
        throw FormatError(QStringLiteral("settings.toml is not UTF-8"));
    }
    return *text;
}

AppSettings loadNow() {
    const QString path = AppPaths::settingsFile();
    if (!QFileInfo::exists(path)) {
        writeFileAtomic(path, firstStartText().toUtf8());
    }
    // Text that is not UTF-8 throws here and stays exactly as the user left it.
    QString text = readText(path);
    std::optional<toml::table> root;
    try {
        root = parse(text);
    } catch (const toml::parse_error&) {
        // Still repaired by the plain search below.
    }
    // Checked before repairing: a file whose values we cannot use stays as the user left it.
    std::optional<AppSettings> settings;
    if (root) {
        settings = fromTable(*root);
    }

    // A table counts as present when the file names it anywhere (a comment too) or, when it
    // parses, defines it in a form the plain search misses, such as dotted keys or "[ maps ]".
    const auto defines = [&root](const char* table) { return root && root->contains(table); };
    bool repaired = false;
    if (!text.contains(QStringLiteral("[maps]")) && !defines("maps")) {
        text += mapsRepairBlock();
        repaired = true;
    }
    if (!text.contains(QStringLiteral("[updates]")) && !defines("updates")) {
        text += updatesRepairBlock();
        repaired = true;
    }
    if (repaired) {
        writeFileAtomic(path, text.toUtf8());
        // Every later start reads the repaired file, so this one does too: the append can make
        // text readable that was not (a bare CR at the very end becomes a CRLF).
        return fromTable(parse(text));
    }
    if (!settings) {
        throw FormatError(QStringLiteral("settings.toml is not valid TOML"));
    }
    return *settings;
}

} // namespace

QString tomlBasicString(const QString& value) {
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            if (u < 0x20 || u == 0x7f) {
                out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString AppSettings::_normalizedUpdatesUrl(const std::optional<QString>& text) {
    QString url = text.value_or(QString()).trimmed();
    if (url.isEmpty()) {
        return defaultUpdatesBaseUrl();
    }
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

QCoro::Task<AppSettings> AppSettings::load() {
    try {
        co_return loadNow();
    } catch (...) {
        // Unreadable, unwritable, malformed or mistyped: the program still starts, on defaults.
        co_return AppSettings();
    }
}

QByteArray AppSettings::toToml() const {
    QString t;
    t += QStringLiteral("# Vistaloom settings.\n\n[comfyui]\n");
    t += QStringLiteral("# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n");
    t += QStringLiteral("server_url = ") + tomlBasicString(comfyUiServerUrl) + QLatin1Char('\n');
    t += QStringLiteral("poll_timeout_minutes = ") + QString::number(pollTimeoutMinutes) + QLatin1Char('\n');
    t += QStringLiteral("\n[maps]\n# Google Maps JS API key (3D map view).\n");
    t += QStringLiteral("api_key = ") + tomlBasicString(mapsApiKey) + QLatin1Char('\n');
    t += QStringLiteral("\n[updates]\n");
    t +=
        QStringLiteral("# Where published installer artifacts live; set enabled = false to stop checking.\n");
    t += QStringLiteral("base_url = ") + tomlBasicString(updatesBaseUrl) + QLatin1Char('\n');
    t += QStringLiteral("enabled = ") + (updatesEnabled ? QStringLiteral("true") : QStringLiteral("false")) +
         QLatin1Char('\n');
    return t.toUtf8();
}

QCoro::Task<void> AppSettings::save() const {
    // Written whole beside the old file and renamed over it, so a full disk never leaves a
    // truncated file that would quietly reset the user's server, key and update site.
    writeFileAtomic(AppPaths::settingsFile(), toToml());
    co_return;
}

AppSettings AppSettings::copyWith(std::optional<QString> comfyUiServerUrl, std::optional<QString> mapsApiKey,
                                  std::optional<bool> updatesEnabled) const {
    AppSettings copy = *this;
    if (comfyUiServerUrl) {
        copy.comfyUiServerUrl = *comfyUiServerUrl;
    }
    if (mapsApiKey) {
        copy.mapsApiKey = *mapsApiKey;
    }
    if (updatesEnabled) {
        copy.updatesEnabled = *updatesEnabled;
    }
    return copy;
}

} // namespace vl
