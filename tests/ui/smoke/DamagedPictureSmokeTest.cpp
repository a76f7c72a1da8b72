#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "TestLayout.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// A 640 x 360 JPEG of seeded noise, about 150 KB, written by ImageMagick.
QByteArray noiseJpeg() {
    QProcess convert;
    convert.start(QStringLiteral("convert"), {"-seed", "7", "-size", "640x360", "xc:gray", "+noise", "Random",
                                              "-quality", "90", "jpg:-"});
    if (!convert.waitForFinished(30000) || convert.exitCode() != 0) {
        return {};
    }
    return convert.readAllStandardOutput();
}

// A webcam that sends the first half of its picture under an honest Content-Length: the cut lies
// in the rows the 4:3 crop of the offscreen monitor keeps, so the crop fails. The program stays
// up, answers a later start, and the desktop keeps the old picture.
TEST(DamagedPictureSmoke, HalfAJpegFromTheWebcamKeepsTheOldWallpaper) {
    const QByteArray jpeg = noiseJpeg();
    ASSERT_GT(jpeg.size(), 100000) << "ImageMagick's convert is needed";
    const QByteArray half = jpeg.left(jpeg.size() / 2);
    ScriptedHttpServer webcam;
    webcam.route("/cam.jpg", ScriptedResponse::ok(half, "image/jpeg"));
    TestLayout layout(QStringLiteral(VL_PROGRAM), webcam.url(QStringLiteral("/cam.jpg")).toString());
    const QByteArray oldWallpaper = "the picture the desktop shows";
    const QStringList copies = {"vistaloom.jpg", "vistaloom-0.jpg", "vistaloom-1.jpg"};
    for (const QString& name : copies) {
        QFile file(layout.dataFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(oldWallpaper);
    }
    {
        QFile state(layout.dataFile("state.json"));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write(R"({"wallpaper_active": true})");
    }

    auto program = layout.start({});
    // The cut picture is stored (its header reads), and the crop follows without waiting for
    // anything outside the program.
    ASSERT_TRUE(runUntil([&] { return readFile(layout.dataFile("cam.jpg")) == half; }, 60s))
        << program->readAllStandardError().toStdString();
    // A later start is handed to the running program, which must still be there to take it.
    auto second = layout.start({});
    ASSERT_TRUE(runUntil([&] { return second->state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(program->state(), QProcess::Running) << program->readAllStandardError().toStdString();
    for (const QString& name : copies) {
        EXPECT_EQ(readFile(layout.dataFile(name)), oldWallpaper) << name.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(layout.dataFile("vistaloom-cropped.jpg")));

    program->kill();
    program->waitForFinished();
    second->kill();
    second->waitForFinished();
}

} // namespace
} // namespace vl::test
