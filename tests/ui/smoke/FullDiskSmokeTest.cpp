#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "TestLayout.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// A settings file without a [maps] table: every start wants to append the repair block.
const QByteArray kSettingsToRepair = "[comfyui]\n"
                                     "server_url = \"http://127.0.0.1:8188\"\n"
                                     "poll_timeout_minutes = 7\n"
                                     "\n"
                                     "[updates]\n"
                                     "enabled = false\n";
// One the start leaves alone, so the state's save is the first write to meet the full disk.
const QByteArray kSettingsComplete = kSettingsToRepair + "\n[maps]\napi_key = \"K\"\n";

// Spaced out, unlike what the program writes, so any rewrite would show.
QByteArray stateFor(const QByteArray& uri) {
    return R"({"selected_uri": ")" + uri + R"(", "crop_centers": {")" + uri +
           R"(": {"0": [0.25, 0.75]}}, "ai_durations_ms": {"fill": 4000}, "wallpaper_active": true, )"
           R"("ai_upsample": false, "ai_aspect_fill": false, "monitor_index": 0})";
}

// The program's data folder on a file system of its own that takes no more bytes: a small
// tmpfs filled to the last page, or one mounted read-only. The program runs in a mount
// namespace of its own, so the test reads its files through /proc/<pid>/root.
struct Disk {
    const char* name;
    QByteArray settings;
    const char* prepare; // shell commands run on the mounted, seeded folder "$data"
};

TEST(FullDiskSmoke, AStartThatCannotWriteKeepsStateAndSettingsByteForByte) {
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        GTEST_SKIP() << "unshare (util-linux) is missing";
    }
    const char* fill = R"(cat /dev/zero > "$data/filler" 2>/dev/null)";
    for (const Disk& disk : {Disk{"full, settings to repair", kSettingsToRepair, fill},
                             Disk{"full, settings complete", kSettingsComplete, fill},
                             Disk{"read-only", kSettingsToRepair, R"(mount -o remount,ro "$data")"}}) {
        SCOPED_TRACE(disk.name);
        ScriptedHttpServer webcam;
        webcam.route("/cam.jpg", ScriptedResponse::ok("not a picture either", "image/jpeg"));
        const QString uri = webcam.url(QStringLiteral("/cam.jpg")).toString();
        TestLayout layout(QStringLiteral(VL_PROGRAM), uri);
        const QByteArray state = stateFor(uri.toUtf8());
        const QString data = QFileInfo(layout.dataFile(QStringLiteral("state.json"))).absolutePath();
        const QString seed = layout.home() + QStringLiteral("/seed");
        QDir().mkpath(seed);
        for (const auto& [name, bytes] : {std::pair{"state.json", state}, {"settings.toml", disk.settings}}) {
            QFile file(seed + '/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        QProcessEnvironment env = layout.environment();
        env.insert(QStringLiteral("data"), data);
        env.insert(QStringLiteral("seed"), seed);
        const QString script = QStringLiteral(R"(mount -t tmpfs -o size=3m vistaloom-test "$data" || exit 97
cp "$seed"/* "$data"/ || exit 98
%1
exec "$0" "$@")")
                                   .arg(QString::fromLatin1(disk.prepare));
        // Without root a user namespace grants the mount.
        const QString mountNamespace = ::geteuid() == 0 ? QStringLiteral("-m") : QStringLiteral("-rm");
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->start(unshare, {mountNamespace, QStringLiteral("sh"), QStringLiteral("-c"), script,
                                 layout.root + QStringLiteral("/vistaloom")});
        ASSERT_TRUE(program->waitForStarted());
        const QString inside = QStringLiteral("/proc/%1/root%2").arg(program->processId()).arg(data);

        // Wallpaper mode asks for the webcam's picture only after the start has read and tried
        // to repair the settings and has saved the state.
        ASSERT_TRUE(runUntil(
            [&] { return !webcam.requests().isEmpty() || program->state() != QProcess::Running; }, 60s))
            << program->readAllStandardError().toStdString();
        ASSERT_EQ(program->state(), QProcess::Running)
            << "exit " << program->exitCode() << ": " << program->readAllStandardError().toStdString();
        processEvents(500ms);
        const QByteArray stateAfter = readFile(inside + QStringLiteral("/state.json"));
        const QByteArray settingsAfter = readFile(inside + QStringLiteral("/settings.toml"));
        const QStringList files = QDir(inside).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(program->state(), QProcess::Running) << program->readAllStandardError().toStdString();
        program->kill();
        program->waitForFinished();

        EXPECT_EQ(stateAfter, state) << stateAfter.size() << " bytes";
        EXPECT_EQ(settingsAfter, disk.settings) << settingsAfter.size() << " bytes";
        // Nothing half written is left behind either: no temporary file, no empty instance file.
        for (const QString& name : files) {
            EXPECT_FALSE(name.startsWith(QStringLiteral("state.json.")) ||
                         name.startsWith(QStringLiteral("settings.toml.")) ||
                         name.startsWith(QStringLiteral("instance.json")))
                << name.toStdString();
        }
        std::printf("[ %s ] state.json %lld bytes, settings.toml %lld bytes\n", disk.name,
                    static_cast<long long>(stateAfter.size()), static_cast<long long>(settingsAfter.size()));
    }
}

} // namespace
} // namespace vl::test
