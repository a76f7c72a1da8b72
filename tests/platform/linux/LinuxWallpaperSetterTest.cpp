/*
 * Tests how the wallpaper is set on Linux desktops, chosen by XDG_CURRENT_DESKTOP. GNOME, Budgie
 * and Unity rows go through gsettings, KDE through dbus-send and XFCE through xfconf-query, each
 * tool run by a ProcessRunner. Some tests use the real SystemProcessRunner with the real tool, or
 * with scripts FakeTools puts first on PATH. Others hand LinuxWallpaperSetter a RecordingRunner
 * that keeps every call and answers from a table. Failures are checked by the text Error::printed
 * gives, and the last tests cover SystemProcessRunner's time limit, exit codes and missing
 * programs.
 */
#include "platform/linux/LinuxWallpaperSetter.h"

#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// A file name with everything a shell or a tool's own syntax could trip over.
const QString trickyName = QStringLiteral("it's a \"$HOME\" `x` \\ \u00fcn\u00ef #1 100%.jpg");
// The same name as it must appear inside a file:// URI.
const QString trickyUriName =
    QStringLiteral("it's%20a%20%22$HOME%22%20%60x%60%20%5C%20%C3%BCn%C3%AF%20%231%20100%25.jpg");

// One run as the runner saw it. The defaulted == lets whole call lists be compared with EXPECT_EQ,
// and operator<< prints them when they differ.
struct Call {
    QString program;
    QStringList arguments;
    bool operator==(const Call&) const = default;
};

// Prints the program, then each argument in brackets, as in "xfconf-query [-c] [xfce4-desktop]
// [-l]".
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.program.toStdString() << " [" << c.arguments.join(QStringLiteral("] [")).toStdString()
              << "]";
}

// Records every run and answers from a script keyed by the program's first argument.
class RecordingRunner final : public ProcessRunner {
public:
    // The key is the program, a blank and the first argument, as in "xfconf-query -c". With no
    // arguments it ends in the blank, and a key missing from answers gives a default
    // ProcessResult.
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override {
        calls.push_back({program, arguments});
        const QString key = program + QLatin1Char(' ') + arguments.value(0);
        co_return answers.value(key, ProcessResult{});
    }

    // Every call in the order it was made.
    std::vector<Call> calls;
    // Answers keyed as in run().
    QHash<QString, ProcessResult> answers;
};

// Tools of the test's own, found first on PATH while it lives.
class FakeTools {
public:
    // A shell script run under the tool's name.
    void add(const QString& name, const QByteArray& script) const { install(name, "#!/bin/sh\n" + script); }
    // Any executable file under the tool's name.
    void install(const QString& name, const QByteArray& content) const {
        // The tool is written into the test's own bin folder, closed, and only then made
        // executable.
        QFile tool(file(name));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write(content);
        tool.close();
        tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A path in the tools' folder, for files they share with the test.
    QString file(const QString& name) const { return _bin.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir _bin;
    // _bin is declared first, so its path exists when PATH is set to begin with it. Members go in
    // reverse order, so PATH is restored before the folder is removed.
    ScopedEnv _path{"PATH", _bin.path().toUtf8() + ':' + qgetenv("PATH")};
};

// Reads a key back through the real gsettings, under the backend and config folder the fixture
// set; trimmed drops the newline it prints.
QString gsettingsGet(const QString& key) {
    SystemProcessRunner runner;
    const QStringList arguments = {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"),
                                   key};
    return QString::fromUtf8(test::wait(runChecked(runner, QStringLiteral("gsettings"), arguments)))
        .trimmed();
}

// Room for a loaded machine: a tool's start (Node.js in the KDE test) may take seconds there.
void setWallpaper(WallpaperSetter& setter, const QString& path) {
    test::wait(setter.setWallpaper(path), 60s);
}

// Real gsettings against a private key file, so the test reads back what the tool stored.
class GnomeWallpaperTest : public ::testing::Test {
protected:
    // config comes before configHome, so its path exists when XDG_CONFIG_HOME is set to it. The
    // keyfile backend keeps the stored keys in a file under that folder.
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
    // Each row gives the desktop string and the file name as it must appear percent-encoded in the
    // URI. Settings carry over between rows, so each row must overwrite both keys.
    const Case cases[] = {
        {"GNOME", QStringLiteral("vistaloom-0.jpg"), QStringLiteral("vistaloom-0.jpg")},
        {"ubuntu:GNOME", trickyName, trickyUriName},
        {"Budgie:GNOME", QStringLiteral("plain.jpg"), QStringLiteral("plain.jpg")},
        {"Unity", QStringLiteral("a b.jpg"), QStringLiteral("a%20b.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
        // The picture is never created; only the URI stored for it is checked.
        const QString path = config.path() + QLatin1Char('/') + c.name;

        setWallpaper(systemWallpaperSetter(), path);

        // gsettings prints strings holding "'" in double quotes.
        const QString uri = QStringLiteral("file://") + config.path() + QLatin1Char('/') + c.uriName;
        // For trickyName the URI contains "'", so the expected output is the URI in double quotes;
        // every other row uses single quotes.
        const QString printed = uri.contains(QLatin1Char('\'')) ? QLatin1Char('"') + uri + QLatin1Char('"')
                                                                : QLatin1Char('\'') + uri + QLatin1Char('\'');
        EXPECT_EQ(gsettingsGet(QStringLiteral("picture-uri")), printed);
        EXPECT_EQ(gsettingsGet(QStringLiteral("picture-uri-dark")), printed);
    }
}

TEST_F(GnomeWallpaperTest, ReportsTheToolsOwnErrorText) {
    // No schemas at all: gsettings itself refuses and says why.
    QTemporaryDir emptySchemas;
    // Both the schema folder and XDG_DATA_DIRS point at an empty folder, so gsettings finds no
    // schema anywhere.
    ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", emptySchemas.path().toUtf8());
    ScopedEnv noSystemSchemas("XDG_DATA_DIRS", emptySchemas.path().toUtf8());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    try {
        setWallpaper(systemWallpaperSetter(), config.path() + QStringLiteral("/a.jpg"));
        FAIL() << "gsettings accepted a missing schema";
    } catch (const IoError& e) {
        // The tool's message follows its name after "failed: ".
        EXPECT_EQ(e.printed(), QStringLiteral("gsettings failed: No schemas installed"));
    }
}

// The script runs against a stand-in for Plasma's scripting objects, reached through a
// dbus-send of our own; what counts is what it leaves on the desktops.
TEST(LinuxWallpaperSetter, KdeSwitchesEveryDesktopToThePicture) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    // The recorder is installed as dbus-send, first on PATH, so the setter's call reaches it; the
    // desktops it holds are read back from plasma.json in the tools' folder.
    FakeTools tools;
    QFile recorder(QStringLiteral(VL_TEST_DATA_DIR "/plasma-dbus-send.js"));
    ASSERT_TRUE(recorder.open(QIODevice::ReadOnly));
    tools.install(QStringLiteral("dbus-send"), recorder.readAll());
    const QString path = QStringLiteral("/data/") + trickyName;

    SystemProcessRunner runner;
    LinuxWallpaperSetter setter(runner);
    setWallpaper(setter, path);

    const QJsonArray desktops =
        QJsonDocument::fromJson(test::readFile(tools.file(QStringLiteral("plasma.json")))).array();
    ASSERT_EQ(desktops.size(), 3);
    for (const QJsonValue& d : desktops) {
        SCOPED_TRACE(d[QStringLiteral("screen")].toInt());
        EXPECT_EQ(d[QStringLiteral("wallpaperPlugin")].toString().toStdString(), "org.kde.image");
        const QString image = d[QStringLiteral("config")][QStringLiteral("Wallpaper/org.kde.image/General")]
                               [QStringLiteral("Image")]
                                   .toString();
        // Image must be the percent-encoded file URI and must decode back to the exact path.
        EXPECT_EQ(image.toStdString(), ("file:///data/" + trickyUriName).toStdString());
        EXPECT_EQ(QUrl(image).toLocalFile().toStdString(), path.toStdString());
    }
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
    // A relative path is made absolute against the current folder before it is handed over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRunner runner;
        // The answer to the listing call. Only the last-image keys are to be set; image-style and
        // the icon key are left alone.
        runner.answers[QStringLiteral("xfconf-query -c")] = {
            0,
            "/backdrop/screen0/monitorDP-1/workspace0/image-style\n"
            "/backdrop/screen0/monitorDP-1/workspace0/last-image\n"
            "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
            "/desktop-icons/style\n",
            {}};

        LinuxWallpaperSetter setter(runner);
        setWallpaper(setter, c.given);

        // The listing comes first, then one set per last-image key in the order listed.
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
    // toolRuns counts the calls the runner saw: 0 when the desktop is refused before any tool
    // runs, 1 when the first tool's answer ends the attempt. Unset and empty desktops give the
    // same message.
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
        // The optional lets one variable either set or unset XDG_CURRENT_DESKTOP for the row; it
        // is restored when the iteration ends.
        std::optional<ScopedEnv> desktop;
        if (c.desktop) {
            desktop.emplace("XDG_CURRENT_DESKTOP", *c.desktop);
        } else {
            desktop.emplace("XDG_CURRENT_DESKTOP", nullptr);
        }
        RecordingRunner runner;
        // Only the named call gets this answer; any other call gets a default ProcessResult.
        if (!c.answerKey.isEmpty()) {
            runner.answers[c.answerKey] = c.answer;
        }
        try {
            // The setter is built inside the try, so an Error from its construction is caught and
            // compared too.
            LinuxWallpaperSetter setter(runner);
            setWallpaper(setter, QStringLiteral("/data/a.jpg"));
            // ADD_FAILURE rather than FAIL, so the loop goes on and the call count below is still
            // checked.
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            // A tool's failure carries its standard error without the trailing newline, or its
            // exit code when it printed nothing; the other failures read as Bad state.
            EXPECT_EQ(e.printed(), c.printed);
        }
        EXPECT_EQ(runner.calls.size(), c.toolRuns);
    }
}

// XFCE runs one tool to list the monitors and one per monitor; each of ours waits until a timer
// of the test has fired, which it can only do while the event loop turns.
TEST(LinuxWallpaperSetter, EventLoopTurnsWhileTheDesktopsToolsRun) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
    FakeTools tools;
    const QString released = tools.file(QStringLiteral("released"));
    const QString log = tools.file(QStringLiteral("log"));
    // The script waits for the released file, logs its arguments, and answers the listing call
    // with two monitors; $3 is -l only in that call.
    tools.add(QStringLiteral("xfconf-query"), "while [ ! -e '" + released.toUtf8() +
                                                  "' ]; do sleep 0.01; done\n"
                                                  "echo \"$*\" >> '" +
                                                  log.toUtf8() +
                                                  "'\n"
                                                  "if [ \"$3\" = -l ]; then\n"
                                                  "  echo /backdrop/screen0/monitorA/workspace0/last-image\n"
                                                  "  echo /backdrop/screen0/monitorB/workspace0/last-image\n"
                                                  "fi\n");
    QTimer timer;
    timer.setSingleShot(true);
    // Only the timer creates the released file, so if the runner blocked the thread the timer
    // could not fire and the first tool would never finish.
    QObject::connect(&timer, &QTimer::timeout, [&released] { QFile(released).open(QIODevice::WriteOnly); });
    timer.start(50);

    SystemProcessRunner runner;
    LinuxWallpaperSetter setter(runner);
    setWallpaper(setter, QStringLiteral("/data/a.jpg"));

    // All three runs, in this order, so every run got past the wait.
    EXPECT_EQ(test::readFile(log),
              "-c xfce4-desktop -l\n"
              "-c xfce4-desktop -p /backdrop/screen0/monitorA/workspace0/last-image -s /data/a.jpg\n"
              "-c xfce4-desktop -p /backdrop/screen0/monitorB/workspace0/last-image -s /data/a.jpg\n");
}

TEST(SystemProcessRunner, KillsAToolStillRunningAfterThirtySeconds) {
    FakeTools tools;
    const QString released = tools.file(QStringLiteral("released"));
    tools.add(QStringLiteral("slow-tool"),
              "while [ ! -e '" + released.toUtf8() + "' ]; do sleep 0.01; done\necho done\n");
    // waited is how far the fake clock moves before the tool is released; 29999 ms is just under
    // the 30 s limit, and 30 s reaches it.
    struct Case {
        const char* name;
        Duration waited;
        bool released;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"released just in time", 29999ms, true, std::nullopt},
        {"still running at the limit", 30s, false,
         QStringLiteral("slow-tool did not finish: Process operation timed out")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file left by the previous row, so the tool waits again.
        QFile::remove(released);
        test::FakeClock clock;
        // The runner takes its time from the fake clock, so advancing it reaches the limit at
        // once, with no real waiting.
        SystemProcessRunner runner(clock);
        QCoro::Task<ProcessResult> running = runner.run(QStringLiteral("slow-tool"), {});
        // The clock moves before the release: at 30 s the tool is killed while still waiting, and
        // at 29999 ms it is still running and then finishes.
        clock.advance(c.waited);
        if (c.released) {
            QFile(released).open(QIODevice::WriteOnly);
        }
        try {
            const ProcessResult result = test::wait(std::move(running));
            // A row expecting a failure must not reach this point.
            EXPECT_FALSE(c.failure) << "the tool was let run";
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.standardOutput, "done\n");
        } catch (const IoError& e) {
            // value_or makes a row that expected success fail here with a readable mismatch.
            EXPECT_EQ(e.printed().toStdString(), c.failure.value_or("no failure").toStdString());
        }
    }
}

TEST(SystemProcessRunner, GivesExitCodeAndOutputAndFailsOnAMissingProgram) {
    SystemProcessRunner runner;
    // Real runs of gsettings: --version succeeds with output, and an unknown command must come
    // back as a result.
    const ProcessResult listed =
        test::wait(runner.run(QStringLiteral("gsettings"), {QStringLiteral("--version")}));
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_FALSE(listed.standardOutput.trimmed().isEmpty());

    const ProcessResult refused =
        test::wait(runner.run(QStringLiteral("gsettings"), {QStringLiteral("no-such-command")}));
    // A nonzero exit is returned, not thrown; only a program that cannot be started throws.
    EXPECT_NE(refused.exitCode, 0);

    try {
        test::wait(runner.run(QStringLiteral("vistaloom-no-such-tool"), {}));
        FAIL() << "a missing program ran";
    } catch (const IoError& e) {
        // The message must begin with the program's name, and the system's reason follows it.
        EXPECT_TRUE(e.printed().startsWith(QStringLiteral("Cannot run vistaloom-no-such-tool: ")))
            << e.what();
    }
}

} // namespace
} // namespace vl
