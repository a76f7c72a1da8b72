#include "platform/linux/LinuxWallpaperSetter.h"

#include <QFileInfo>
#include <QUrl>

#include "support/Errors.h"

namespace vl {

namespace {

enum class Desktop { gnome, kde, xfce, unknown };

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME",
// "Budgie:GNOME"); the first name we know decides.
Desktop desktopFrom(const QString& value) {
    for (const QString& name : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString n = name.trimmed().toUpper();
        if (n == QLatin1String("GNOME") || n == QLatin1String("GNOME-CLASSIC") ||
            n == QLatin1String("GNOME-FLASHBACK") || n == QLatin1String("UNITY") ||
            n == QLatin1String("BUDGIE")) {
            return Desktop::gnome;
        }
        if (n == QLatin1String("KDE")) {
            return Desktop::kde;
        }
        if (n == QLatin1String("XFCE")) {
            return Desktop::xfce;
        }
    }
    return Desktop::unknown;
}

// gsettings reads its value argument as GVariant text; a quoted literal keeps a path from ever
// being read as anything but one string.
QString gvariantString(const QString& text) {
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out + QLatin1Char('\'');
}

// A JavaScript string literal for the Plasma shell script: the text stays data, whatever it holds.
QString jsString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

const QString gnomeSchema = QStringLiteral("org.gnome.desktop.background");
const QString xfceChannel = QStringLiteral("xfce4-desktop");

} // namespace

QString fileUri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QCoro::Task<void> LinuxWallpaperSetter::setWallpaper(QString path) {
    // Absolute, so the path starts with "/" and no tool can take it for an option.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString desktopName = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    switch (desktopFrom(desktopName)) {
    case Desktop::gnome:
        co_await _setGnome(absolute);
        co_return;
    case Desktop::kde:
        co_await _setKde(absolute);
        co_return;
    case Desktop::xfce:
        co_await _setXfce(absolute);
        co_return;
    case Desktop::unknown:
        break;
    }
    if (desktopName.trimmed().isEmpty()) {
        throw StateError(QStringLiteral(
            "Cannot set the wallpaper: the desktop is not known (XDG_CURRENT_DESKTOP is not set)"));
    }
    throw StateError(QStringLiteral("Cannot set the wallpaper on the desktop \"%1\"").arg(desktopName));
}

QCoro::Task<void> LinuxWallpaperSetter::_setGnome(QString path) {
    const QString gsettings = QStringLiteral("gsettings");
    const QString value = gvariantString(fileUri(path));
    const QStringList setLight = {QStringLiteral("set"), gnomeSchema, QStringLiteral("picture-uri"), value};
    co_await runChecked(_runner, gsettings, setLight);
    // The dark-style picture came with GNOME 42; on an older desktop the key is missing and the one
    // picture serves both styles.
    const QStringList listKeys = {QStringLiteral("list-keys"), gnomeSchema};
    const QByteArray keys = co_await runChecked(_runner, gsettings, listKeys);
    if (keys.split('\n').contains(QByteArrayLiteral("picture-uri-dark"))) {
        const QStringList setDark = {QStringLiteral("set"), gnomeSchema, QStringLiteral("picture-uri-dark"),
                                     value};
        co_await runChecked(_runner, gsettings, setDark);
    }
}

QCoro::Task<void> LinuxWallpaperSetter::_setKde(QString path) {
    // Every desktop (one per monitor and activity) gets the picture through the image plug-in.
    const QString script =
        QStringLiteral("var allDesktops = desktops();\n"
                       "for (var i = 0; i < allDesktops.length; i++) {\n"
                       "    var d = allDesktops[i];\n"
                       "    d.wallpaperPlugin = \"org.kde.image\";\n"
                       "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                       "    d.writeConfig(\"Image\", %1);\n"
                       "}\n")
            .arg(jsString(fileUri(path)));
    // --print-reply waits for Plasma's answer, so a failed script or a missing shell is reported.
    const QStringList evaluate = {QStringLiteral("--session"),
                                  QStringLiteral("--print-reply"),
                                  QStringLiteral("--dest=org.kde.plasmashell"),
                                  QStringLiteral("/PlasmaShell"),
                                  QStringLiteral("org.kde.PlasmaShell.evaluateScript"),
                                  QStringLiteral("string:") + script};
    const QString dbusSend = QStringLiteral("dbus-send");
    co_await runChecked(_runner, dbusSend, evaluate);
}

QCoro::Task<void> LinuxWallpaperSetter::_setXfce(QString path) {
    const QString xfconf = QStringLiteral("xfconf-query");
    const QStringList list = {QStringLiteral("-c"), xfceChannel, QStringLiteral("-l")};
    const QByteArray listing = co_await runChecked(_runner, xfconf, list);
    // One property per monitor and workspace, such as /backdrop/screen0/monitorDP-1/workspace0/last-image.
    QStringList properties;
    for (const QByteArray& line : listing.split('\n')) {
        const QString property = QString::fromUtf8(line).trimmed();
        if (property.endsWith(QLatin1String("/last-image"))) {
            properties << property;
        }
    }
    if (properties.isEmpty()) {
        throw StateError(QStringLiteral("XFCE lists no monitor backdrop to set"));
    }
    for (const QString& property : properties) {
        const QStringList set = {QStringLiteral("-c"), xfceChannel, QStringLiteral("-p"), property,
                                 QStringLiteral("-s"), path};
        co_await runChecked(_runner, xfconf, set);
    }
}

WallpaperSetter& systemWallpaperSetter() {
    static SystemProcessRunner runner;
    static LinuxWallpaperSetter setter(runner);
    return setter;
}

} // namespace vl
