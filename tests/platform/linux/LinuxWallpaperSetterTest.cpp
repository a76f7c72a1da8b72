#include "platform/linux/LinuxWallpaperSetter.h"

#include <optional>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/TempDataDir.h"

namespace vl {
namespace {

using test::ScopedEnv;

// A file name with everything a shell or a tool's own syntax could trip over.
const QString trickyName = QStringLiteral("it's a \"$HOME\" `x` \\ \u00fcn\u00ef #1 100%.jpg");
// The same name as it must appear inside a file:// URI.
const QString trickyUriName =
    QStringLiteral("it's%20a%20%22$HOME%22%20%60x%60%20%5C%20%C3%BCn%C3%AF%20%231%20100%25.jpg");

struct Call {
    QString program;
    QStringList arguments;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.program.toStdString() << " [" << c.arguments.join(QStringLiteral("] [")).toStdString()
              << "]";
}

// Records every run and answers from a script keyed by the program's first argument.
class RecordingRunner final : public ProcessRunner {
public:
    ProcessResult run(const QString& program, const QStringList& arguments) override {
        calls.push_back({program, arguments});
        const QString key = program + QLatin1Char(' ') + arguments.value(0);
        return answers.value(key, ProcessResult{});
    }

    std::vector<Call> calls;
    QHash<QString, ProcessResult> answers;
};

QString gsettingsGet(const QString& key) {
    SystemProcessRunner runner;
    return QString::fromUtf8(
               runChecked(runner, QStringLiteral("gsettings"),
                          {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"), key}))
        .trimmed();
}

// Real gsettings against a private key file, so the test reads back what the tool stored.
class GnomeWallpaperTest : public ::testing::Test {
protected:
    QTemporaryDir config;
    ScopedEnv backend{"GSETTINGS_BACKEND", "keyfile"};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().toUtf8()};
};

TEST_F(GnomeWallpaperTest, SetsBothPictureKeysToTheFileUri) {
    struct Case {
        const char* desktop;
        QString name;
        QString uriName;
    };
    const Case cases[] = {
        {"GNOME", QStringLiteral("vistaloom-0.jpg"), QStringLiteral("vistaloom-0.jpg")},
        {"ubuntu:GNOME", trickyName, trickyUriName},
        {"Budgie:GNOME", QStringLiteral("plain.jpg"), QStringLiteral("plain.jpg")},
        {"Unity", QStringLiteral("a b.jpg"), QStringLiteral("a%20b.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
        const QString path = config.path() + QLatin1Char('/') + c.name;

        systemWallpaperSetter().setWallpaper(path);

        // gsettings prints strings holding "'" in double quotes.
        const QString uri = QStringLiteral("file://") + config.path() + QLatin1Char('/') + c.uriName;
        const QString printed = uri.contains(QLatin1Char('\'')) ? QLatin1Char('"') + uri + QLatin1Char('"')
                                                                : QLatin1Char('\'') + uri + QLatin1Char('\'');
        EXPECT_EQ(gsettingsGet(QStringLiteral("picture-uri")), printed);
        EXPECT_EQ(gsettingsGet(QStringLiteral("picture-uri-dark")), printed);
    }
}

TEST_F(GnomeWallpaperTest, ReportsTheToolsOwnErrorText) {
    // No schemas at all: gsettings itself refuses and says why.
    QTemporaryDir emptySchemas;
    ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", emptySchemas.path().toUtf8());
    ScopedEnv noSystemSchemas("XDG_DATA_DIRS", emptySchemas.path().toUtf8());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    try {
        systemWallpaperSetter().setWallpaper(config.path() + QStringLiteral("/a.jpg"));
        FAIL() << "gsettings accepted a missing schema";
    } catch (const IoError& e) {
        EXPECT_EQ(e.printed(), QStringLiteral("gsettings failed: No schemas installed"));
    }
}

TEST(LinuxWallpaperSetter, KdeEvaluatesOneScriptForEveryDesktop) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    RecordingRunner runner;
    LinuxWallpaperSetter(runner).setWallpaper(QStringLiteral("/data/") + trickyName);

    const QString script =
        QStringLiteral("var allDesktops = desktops();\n"
                       "for (var i = 0; i < allDesktops.length; i++) {\n"
                       "    var d = allDesktops[i];\n"
                       "    d.wallpaperPlugin = \"org.kde.image\";\n"
                       "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                       "    d.writeConfig(\"Image\", \"file:///data/") +
        trickyUriName + QStringLiteral("\");\n}\n");
    const std::vector<Call> expected = {
        {"dbus-send",
         {"--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
          "org.kde.PlasmaShell.evaluateScript", QStringLiteral("string:") + script}},
    };
    EXPECT_EQ(runner.calls, expected);
}

TEST(LinuxWallpaperSetter, XfceSetsEveryMonitorsLastImageToThePathAsItIs) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
    struct Case {
        const char* name;
        QString given;
        QString handedOver;
    };
    const Case cases[] = {
        {"tricky absolute path", QStringLiteral("/data/") + trickyName,
         QStringLiteral("/data/") + trickyName},
        {"relative path made absolute", QStringLiteral("pic.jpg"),
         QDir::currentPath() + QStringLiteral("/pic.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRunner runner;
        runner.answers[QStringLiteral("xfconf-query -c")] = {
            0,
            "/backdrop/screen0/monitorDP-1/workspace0/image-style\n"
            "/backdrop/screen0/monitorDP-1/workspace0/last-image\n"
            "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
            "/desktop-icons/style\n",
            {}};

        LinuxWallpaperSetter(runner).setWallpaper(c.given);

        const std::vector<Call> expected = {
            {"xfconf-query", {"-c", "xfce4-desktop", "-l"}},
            {"xfconf-query",
             {"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorDP-1/workspace0/last-image", "-s",
              c.handedOver}},
            {"xfconf-query",
             {"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "-s",
              c.handedOver}},
        };
        EXPECT_EQ(runner.calls, expected);
    }
}

TEST(LinuxWallpaperSetter, FailuresNameTheDesktopOrCarryTheToolsText) {
    struct Case {
        const char* name;
        std::optional<QByteArray> desktop;
        QString answerKey;
        ProcessResult answer;
        QString printed;
        size_t toolRuns;
    };
    const Case cases[] = {
        {"unknown desktop",
         QByteArray("LXQt"),
         {},
         {},
         "Bad state: Cannot set the wallpaper on the desktop \"LXQt\"",
         0},
        {"cinnamon",
         QByteArray("X-Cinnamon"),
         {},
         {},
         "Bad state: Cannot set the wallpaper on the desktop \"X-Cinnamon\"",
         0},
        {"unset",
         std::nullopt,
         {},
         {},
         "Bad state: Cannot set the wallpaper: the desktop is not known (XDG_CURRENT_DESKTOP is not set)",
         0},
        {"empty",
         QByteArray(""),
         {},
         {},
         "Bad state: Cannot set the wallpaper: the desktop is not known (XDG_CURRENT_DESKTOP is not set)",
         0},
        {"plasma shell missing",
         QByteArray("KDE"),
         "dbus-send --session",
         {1, {}, "Error org.freedesktop.DBus.Error.ServiceUnknown: no plasmashell\n"},
         "dbus-send failed: Error org.freedesktop.DBus.Error.ServiceUnknown: no plasmashell",
         1},
        {"silent tool failure",
         QByteArray("KDE"),
         "dbus-send --session",
         {3, {}, {}},
         "dbus-send failed with exit code 3",
         1},
        {"xfce without backdrops",
         QByteArray("XFCE"),
         "xfconf-query -c",
         {0, "/desktop-icons/style\n", {}},
         "Bad state: XFCE lists no monitor backdrop to set",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedEnv> desktop;
        if (c.desktop) {
            desktop.emplace("XDG_CURRENT_DESKTOP", *c.desktop);
        } else {
            desktop.emplace("XDG_CURRENT_DESKTOP", nullptr);
        }
        RecordingRunner runner;
        if (!c.answerKey.isEmpty()) {
            runner.answers[c.answerKey] = c.answer;
        }
        try {
            LinuxWallpaperSetter(runner).setWallpaper(QStringLiteral("/data/a.jpg"));
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(e.printed(), c.printed);
        }
        EXPECT_EQ(runner.calls.size(), c.toolRuns);
    }
}

TEST(SystemProcessRunner, GivesExitCodeAndOutputAndFailsOnAMissingProgram) {
    SystemProcessRunner runner;
    const ProcessResult listed = runner.run(QStringLiteral("gsettings"), {QStringLiteral("--version")});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_FALSE(listed.standardOutput.trimmed().isEmpty());

    const ProcessResult refused =
        runner.run(QStringLiteral("gsettings"), {QStringLiteral("no-such-command")});
    EXPECT_NE(refused.exitCode, 0);

    try {
        runner.run(QStringLiteral("vistaloom-no-such-tool"), {});
        FAIL() << "a missing program ran";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.printed().startsWith(QStringLiteral("Cannot run vistaloom-no-such-tool: ")))
            << e.what();
    }
}

} // namespace
} // namespace vl
