#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include "TestLayout.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

QByteArray jpeg(QColor color) {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(color);
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = (y / 8) % 2 * 8; x < image.width(); x += 16) {
            image.setPixel(x, y, qRgb(x % 256, y % 256, 90));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The real program in wallpaper mode, whose webcam answers with a picture cut on the way: it
// stays up, the old cached picture keeps its bytes and the wallpaper stays the old picture.
TEST(CutBodySmoke, ACutPictureKeepsTheOldOneAndTheProgramUp) {
    const QByteArray fresh = jpeg(QColor(200, 40, 40));
    const QByteArray packed = gzipped(fresh);
    ScriptedResponse gzipCut = ScriptedResponse::ok(packed.left(packed.size() / 2), "image/jpeg");
    gzipCut.headers.emplaceBack("Content-Encoding", "gzip");
    ScriptedResponse shortBody;
    shortBody.headers.emplaceBack("Content-Type", "image/jpeg");
    shortBody.headers.emplaceBack("Content-Length", QByteArray::number(fresh.size()));
    shortBody.framed = fresh.left(fresh.size() / 2);
    const QByteArray chunks = ScriptedResponse::chunked(fresh, 4096);
    ScriptedResponse chunkedCut;
    chunkedCut.headers = {{"Content-Type", "image/jpeg"}, {"Transfer-Encoding", "chunked"}};
    chunkedCut.framed = chunks.left(chunks.size() / 2);
    // The third chunk's size line is no number; what follows would read as the closing chunk.
    ScriptedResponse chunkedBroken = chunkedCut;
    const qsizetype third = chunks.indexOf("\r\n1000\r\n", chunks.indexOf("\r\n1000\r\n") + 1) + 2;
    chunkedBroken.framed = chunks.left(third) + "1z00\r\n" + chunks.mid(third + 6);
    for (const auto& [what, response] : {std::pair{"gzip cut in half", gzipCut},
                                         {"short of its length", shortBody},
                                         {"chunks cut in half", chunkedCut},
                                         {"chunk-size line not hexadecimal", chunkedBroken}}) {
        SCOPED_TRACE(what);
        ScriptedHttpServer server;
        server.route("/cam.jpg", response);
        TestLayout layout(QStringLiteral(VL_PROGRAM), server.url(QStringLiteral("/cam.jpg")).toString());
        const QByteArray old = jpeg(QColor(40, 40, 200));
        // Fresh, so only the refresh's forced download asks for the picture.
        writeFile(layout.dataFile(QStringLiteral("cam.jpg")), old);
        writeFile(layout.dataFile(QStringLiteral("state.json")),
                  R"({"selected_uri":")" + server.url(QStringLiteral("/cam.jpg")).toString().toUtf8() +
                      R"(","wallpaper_active":true})");
        auto program = layout.start({});
        ASSERT_TRUE(runUntil([&] { return server.count("/cam.jpg") >= 1; }, 60s));
        // What the program makes of the body happens within moments of its arrival.
        processEvents(3s);
        EXPECT_EQ(program->state(), QProcess::Running) << program->readAllStandardError().toStdString();
        EXPECT_EQ(readFile(layout.dataFile(QStringLiteral("cam.jpg"))), old);
        // The wallpaper, if one was set, is the old picture: blue, never the cut red one.
        const QImage wallpaper(layout.dataFile(QStringLiteral("vistaloom.jpg")));
        if (!wallpaper.isNull()) {
            const QColor centre = wallpaper.pixelColor(wallpaper.width() / 2, wallpaper.height() / 2);
            EXPECT_GT(centre.blue(), centre.red());
        }
        program->kill();
        program->waitForFinished();
    }
}

} // namespace
} // namespace vl::test
