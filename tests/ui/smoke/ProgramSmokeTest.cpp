#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// A copy of the program beside the build tree's library and assets, with a catalogue that
// points at loopback only. The program itself is copied: it finds its library and assets from
// its own resolved path.
class TestLayout {
public:
    TestLayout() {
        const QString build = QFileInfo(QStringLiteral(VL_PROGRAM)).absolutePath();
        root = _dir.root() + QStringLiteral("/install");
        QDir().mkpath(root + QStringLiteral("/data/app_assets/assets"));
        QFile::copy(QStringLiteral(VL_PROGRAM), root + QStringLiteral("/vistaloom"));
        QFile::link(build + QStringLiteral("/data/libapp.so"), root + QStringLiteral("/data/libapp.so"));
        const QString assets = build + QStringLiteral("/data/app_assets");
        for (const QString& name : QDir(assets).entryList(QDir::Files)) {
            QFile::link(assets + '/' + name, root + QStringLiteral("/data/app_assets/") + name);
        }
        for (const QString& name : QDir(assets + QStringLiteral("/assets")).entryList(QDir::Files)) {
            if (name != QLatin1String("webcams.json")) {
                QFile::link(assets + QStringLiteral("/assets/") + name,
                            root + QStringLiteral("/data/app_assets/assets/") + name);
            }
        }
        QFile cams(root + QStringLiteral("/data/app_assets/assets/webcams.json"));
        if (cams.open(QIODevice::WriteOnly)) {
            cams.write(R"([{"location":"Loopback","uri":"http://127.0.0.1:9/cam.jpg"}])");
        }
    }

    QString dataFile(const QString& name) const { return _dir.file(name); }

    // The program on the offscreen platform, its data folder in the test's own folder.
    std::unique_ptr<QProcess>
    start(QStringList args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const {
        env.insert(QStringLiteral("LOCALAPPDATA"), _dir.localAppData());
        env.insert(QStringLiteral("HOME"), _dir.home());
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(root + QStringLiteral("/vistaloom"), args);
        process->waitForStarted();
        return process;
    }

    QString root;

private:
    TempDataDir _dir;
};

bool finished(QProcess& process, std::chrono::milliseconds limit = 60s) {
    return runUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
}

TEST(ProgramSmoke, AToolkitThatCannotStartEndsWithOneAndSaysSo) {
    TestLayout layout;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Were the arguments handed to Qt, it would take this platform and start.
    auto program = layout.start({"-platform", "offscreen"}, env);
    ASSERT_TRUE(finished(*program));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 1);
    EXPECT_TRUE(program->readAllStandardError().contains("Failed to create view controller.\n"));
}

TEST(ProgramSmoke, LaterStartsHandOverAndOnlyAShownWindowMakesTheState) {
    TestLayout layout;
    auto first = layout.start({"--tray"});
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(layout.dataFile("instance.json")); }, 60s));

    auto second = layout.start({"--tray"});
    ASSERT_TRUE(finished(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    processEvents(200ms);
    EXPECT_FALSE(QFileInfo::exists(layout.dataFile("settings.toml")));

    auto third = layout.start({});
    ASSERT_TRUE(finished(*third));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_TRUE(runUntil([&] { return QFileInfo::exists(layout.dataFile("settings.toml")); }, 60s));
    EXPECT_EQ(first->state(), QProcess::Running);

    first->kill();
    first->waitForFinished();
}

} // namespace
} // namespace vl::test
