/*
 * Tests LinuxLoginItem, which writes and removes an autostart desktop file that starts the program
 * with --tray, along with its helpers desktopExecValue and autostartDir. Each case points
 * XDG_CONFIG_HOME at a temporary folder through ScopedEnv and calls configure before enable,
 * disable, isEnabled or file. One test hands the written file to gio launch and checks that the
 * program starts with exactly its path and --tray. Others cover the quoting of Exec, which files
 * count as enabled, and where the autostart folder lies.
 */
#include "platform/linux/LinuxLoginItem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// The extra arguments every item here is configured with.
const QStringList tray{QStringLiteral("--tray")};

// ASSERT inside a void helper returns only from the helper; the test itself goes on.
void writeAll(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// GLib's own desktop-entry launcher reads the file we wrote and starts the program; a script at
// the tricky path writes down the argument list it received.
TEST(LinuxLoginItem, DesktopLauncherStartsThePathWithTrayWhateverItHolds) {
    const QStringList folders = {
        QStringLiteral("plain"),
        QStringLiteral("with blanks  two"),
        QStringLiteral("quotes \"dq\" it's"),
        QStringLiteral("shell $HOME `id` ;&|<>*?#()~"),
        QStringLiteral("back\\slash \u00fcml\u00e4ut"),
    };
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        test::TempDataDir dir;
        // The config folder has a blank in its name as well.
        ScopedEnv config("XDG_CONFIG_HOME", (dir.root() + QStringLiteral("/con fig")).toUtf8());
        const QString record = dir.root() + QStringLiteral("/argv.txt");
        const QString program =
            dir.write(folder + QStringLiteral("/vistaloom"),
                      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.toUtf8() + "'\n");
        // Execute permission for the owner only, enough for a launcher run as this user.
        QFile::setPermissions(program,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        LinuxLoginItem item;
        item.configure({QStringLiteral("Vistaloom"), program, tray});

        item.enable();

        EXPECT_EQ(item.file(), dir.root() + QStringLiteral("/con fig/autostart/vistaloom.desktop"));
        EXPECT_TRUE(item.isEnabled());
        QProcess gio;
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), item.file()});
        ASSERT_TRUE(gio.waitForFinished(10000));
        EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
        // gio may return before the script has written, so wait until the last line appears.
        ASSERT_TRUE(test::runUntil([&] { return test::readFile(record).endsWith("--tray\n"); }, 10s));
        // Exactly two lines, the path unchanged and --tray, with no extra argument.
        EXPECT_EQ(QString::fromUtf8(test::readFile(record)), program + QStringLiteral("\n--tray\n"));
    }
}

// Each argument goes in double quotes, and % is doubled. Backslash, double quote, $ and backtick
// get a backslash, and every backslash is then doubled once more, so "/o\p" holds four backslashes
// in the expected text. Newline and tab become \n and \t.
TEST(LinuxLoginItem, ExecValueQuotesEscapesAndDoublesPercentSigns) {
    struct Case {
        QString executable;
        QString exec;
    };
    const QList<Case> cases = {
        {QStringLiteral("/usr/bin/vistaloom"), QStringLiteral("\"/usr/bin/vistaloom\" \"--tray\"")},
        {QStringLiteral("/opt/V 100%/vistaloom"), QStringLiteral("\"/opt/V 100%%/vistaloom\" \"--tray\"")},
        {QStringLiteral("/o\\p"), QStringLiteral("\"/o\\\\\\\\p\" \"--tray\"")},
        {QStringLiteral("/a\"b$c`d"), QStringLiteral("\"/a\\\\\"b\\\\$c\\\\`d\" \"--tray\"")},
        {QStringLiteral("/line\nend\ttab"), QStringLiteral("\"/line\\nend\\ttab\" \"--tray\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopExecValue(c.executable, tray), c.exec) << c.executable.toStdString();
    }
}

// Enabled needs an Exec in [Desktop Entry] whose text equals the one this item would write. That
// group must also hold neither Hidden=true nor X-GNOME-Autostart-enabled=false; the same keys in
// other groups are ignored.
TEST(LinuxLoginItem, EnabledOnlyForOurExecAndWhenNotSwitchedOff) {
    const QByteArray exec = "Exec=\"/opt/vista loom/vistaloom\" \"--tray\"\n";
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        bool enabled;
    };
    const QList<Case> cases = {
        {"no file", std::nullopt, false},
        {"as written", "[Desktop Entry]\nType=Application\nName=Vistaloom\n" + exec, true},
        {"blanks around the equals sign",
         "[Desktop Entry]\nExec = \"/opt/vista loom/vistaloom\" \"--tray\"\n", true},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", false},
        {"switched off in GNOME", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", false},
        {"explicitly on", "[Desktop Entry]\n" + exec + "Hidden=false\nX-GNOME-Autostart-enabled=true\n",
         true},
        {"switch in another group", "[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n", true},
        {"exec only in another group", "[Other]\n" + exec, false},
        {"another path", "[Desktop Entry]\nExec=\"/old/vistaloom\" \"--tray\"\n", false},
        {"same command spelt otherwise", "[Desktop Entry]\nExec=/opt/vista\\sloom/vistaloom --tray\n", false},
        {"no tray flag", "[Desktop Entry]\nExec=\"/opt/vista loom/vistaloom\"\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        ScopedEnv config("XDG_CONFIG_HOME", dir.root().toUtf8());
        LinuxLoginItem item;
        item.configure({QStringLiteral("Vistaloom"), QStringLiteral("/opt/vista loom/vistaloom"), tray});
        // With no file written, isEnabled must answer false rather than fail.
        if (c.file) {
            dir.write(QStringLiteral("autostart/vistaloom.desktop"), *c.file);
        }
        EXPECT_EQ(item.isEnabled(), c.enabled);
    }
}

TEST(LinuxLoginItem, EnablingAgainReplacesASwitchedOffFileAndDisablingRemovesIt) {
    test::TempDataDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.root().toUtf8());
    LinuxLoginItem item;
    item.configure({QStringLiteral("Vistaloom"), QStringLiteral("/opt/vistaloom"), tray});
    // enable writes exactly the four lines checked below.
    item.enable();
    EXPECT_EQ(test::readFile(item.file()), "[Desktop Entry]\nType=Application\nName=Vistaloom\n"
                                           "Exec=\"/opt/vistaloom\" \"--tray\"\n");
    // Appending Hidden=true to the item's own file stands for the user switching it off; enabling
    // again must replace it.
    writeAll(item.file(), test::readFile(item.file()) + "Hidden=true\n");
    EXPECT_FALSE(item.isEnabled());

    item.enable();
    EXPECT_TRUE(item.isEnabled());

    item.disable();
    EXPECT_FALSE(QFile::exists(item.file()));
    // Disabling when no file exists is not an error.
    EXPECT_NO_THROW(item.disable());
}

TEST(LinuxLoginItem, AutostartFolderFollowsXdgConfigHome) {
    test::TempDataDir dir;
    // The fallback is .config/autostart under the home folder TempDataDir gives.
    const QString fallback = dir.home() + QStringLiteral("/.config/autostart");
    struct Case {
        std::optional<QByteArray> value;
        QString folder;
    };
    const QList<Case> cases = {
        {QByteArray("/x/my config"), QStringLiteral("/x/my config/autostart")},
        {std::nullopt, fallback},
        {QByteArray(""), fallback},
        {QByteArray("relative/config"), fallback},
    };
    // Unset, empty and relative values all fall back to the home folder; only an absolute value is
    // used.
    for (const Case& c : cases) {
        std::optional<ScopedEnv> env;
        if (c.value) {
            env.emplace("XDG_CONFIG_HOME", *c.value);
        } else {
            // A null value unsets the variable for this case.
            env.emplace("XDG_CONFIG_HOME", nullptr);
        }
        EXPECT_EQ(autostartDir(), c.folder) << (c.value ? c.value->toStdString() : "unset");
    }
}

} // namespace
} // namespace vl
