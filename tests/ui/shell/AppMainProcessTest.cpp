#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "support/TempDataDir.h"

namespace vl::test {
namespace {

// The entry's loop ends only when the main window is destroyed: a dialog closed while the
// window is hidden is the last window closing, which must not end it.
TEST(AppMainProcess, ClosingADialogWhileHiddenKeepsTheLoopAndDestroyingTheWindowReturnsZero) {
    TempDataDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No bus: the probe's start must not reach the caller's desktop session.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.root() + "/no-bus");
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(VL_APP_MAIN_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QByteArray out = probe.readAllStandardOutput();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString() << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("window hidden: yes\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("loop alive after the dialog: yes\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("entry returned 0\n")) << out.toStdString();
}

} // namespace
} // namespace vl::test
