// Times CropService::cropFile on a 3840 x 2160 webcam-like JPEG cut to a 4:3 monitor, against
// libjpeg-turbo doing the least the same job needs (decode the source, encode the cut at quality
// 90, 4:4:4) and against ImageMagick's convert, and reports the peak memory of one crop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <turbojpeg.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "core/services/CropService.h"
#include "core/utils/ImageDecoder.h"

namespace {

constexpr int sourceWidth = 3840;
constexpr int sourceHeight = 2160;

QByteArray segment(quint8 code, const QByteArray& payload) {
    QByteArray s;
    const int length = int(payload.size()) + 2;
    s.append('\xFF').append(char(code)).append(char(length >> 8)).append(char(length & 0xFF));
    return s + payload;
}

// A small big-endian EXIF block: Make and Orientation 1.
QByteArray exifPayload() {
    return QByteArray("Exif\0\0MM\0\x2a\0\0\0\x08\0\x02"
                      "\x01\x0f\0\x02\0\0\0\x0a\0\0\0\x26"
                      "\x01\x12\0\x03\0\0\0\x01\0\x01\0\0"
                      "\0\0\0\0BenchCam\0\0",
                      6 + 48);
}

// Photo-like content: smooth gradients with a deterministic texture, so the encoder has real
// detail to work on.
QByteArray makeSource() {
    std::vector<unsigned char> pixels(size_t(sourceWidth) * sourceHeight * 3);
    quint32 noise = 12345;
    for (int y = 0; y < sourceHeight; ++y) {
        for (int x = 0; x < sourceWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 28) - 8;
            unsigned char* p = &pixels[(size_t(y) * sourceWidth + x) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(x * 255 / sourceWidth + n, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(y * 255 / sourceHeight + n, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(((x / 64 + y / 64) % 2) * 120 + 60 + n, 0, 255));
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, pixels.data(), sourceWidth, 0, sourceHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, 0);
    QByteArray plain(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(tj);

    vl::ensureVips();
    VipsBlob* icc = vips::VImage::profile_load("sRGB");
    size_t iccSize = 0;
    const void* iccData = vips_blob_get(icc, &iccSize);
    const QByteArray profile(static_cast<const char*>(iccData), qsizetype(iccSize));
    vips_area_unref(VIPS_AREA(icc));

    return plain.left(2) + segment(0xE1, exifPayload()) +
           segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + profile) + plain.mid(2);
}

double timeMs(const std::function<void()>& job) {
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double medianMs(int runs, const std::function<void()>& job) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(timeMs(job));
    }
    return median(times);
}

void turbojpegFloor(const QByteArray& source, const vl::CropRect& r) {
    tjhandle decoder = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(sourceWidth) * sourceHeight * 3);
    tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(source.constData()), source.size(),
                  pixels.data(), sourceWidth, 0, sourceHeight, TJPF_RGB, 0);
    tjDestroy(decoder);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const unsigned char* corner = pixels.data() + (size_t(r.y) * sourceWidth + size_t(r.x)) * 3;
    tjCompress2(encoder, corner, int(r.width), sourceWidth * 3, int(r.height), TJPF_RGB, &jpeg, &size,
                TJSAMP_444, 90, 0);
    tjFree(jpeg);
    tjDestroy(encoder);
}

void crop(const QString& source, const QString& destination, const vl::CropRect& r) {
    QCoro::waitFor(vl::CropService::cropFile(source, destination, r));
}

long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// In a fresh process: how far one crop raises the resident peak above the resident size before.
int measureOneCrop(const QString& source, const QString& destination, const vl::CropRect& r) {
    vl::ensureVips();
    const long before = statusKb("VmRSS:");
    crop(source, destination, r);
    const long peak = statusKb("VmHWM:");
    std::printf("%ld\n", peak - before);
    return 0;
}

QString imageMagick() {
    // The real binary, not a wrapper script that may sit in front of it on PATH.
    for (const QString& candidate :
         {QStringLiteral("/usr/bin/convert"), QStringLiteral("/usr/bin/convert-im6.q16")}) {
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("convert"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vl::CropRect r =
        vl::CropService::rect(4.0 / 3.0, sourceWidth / 2.0, sourceHeight / 2.0, sourceWidth, sourceHeight);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--one-crop")) {
        return measureOneCrop(args[2], args[3], r);
    }

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.jpg"));
    const QString destination = dir.filePath(QStringLiteral("cropped.jpg"));
    const QByteArray sourceBytes = makeSource();
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(sourceBytes) != sourceBytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            return 1;
        }
    }
    std::printf("source: %dx%d, %lld bytes; crop %lldx%lld+%lld+%lld\n", sourceWidth, sourceHeight,
                static_cast<long long>(sourceBytes.size()), static_cast<long long>(r.width),
                static_cast<long long>(r.height), static_cast<long long>(r.x), static_cast<long long>(r.y));

    crop(source, destination, r); // warm-up: libraries loaded, file cached
    turbojpegFloor(sourceBytes, r);
    // Alternating runs, so load from elsewhere on the machine falls on both sides alike.
    std::vector<double> ourTimes, floorTimes;
    for (int i = 0; i < 21; ++i) {
        ourTimes.push_back(timeMs([&] { crop(source, destination, r); }));
        floorTimes.push_back(timeMs([&] { turbojpegFloor(sourceBytes, r); }));
    }
    const double ours = median(ourTimes);
    const double floor = median(floorTimes);
    std::printf("cropFile median: %.1f ms; turbojpeg floor median: %.1f ms\n", ours, floor);
    std::printf("ratio_vs_turbojpeg=%.3f\n", ours / floor);

    const QString convert = imageMagick();
    if (convert.isEmpty()) {
        std::printf("speedup_vs_imagemagick=n/a (convert not installed)\n");
    } else {
        const QStringList convertArgs = {
            source,
            QStringLiteral("-crop"),
            QStringLiteral("%1x%2+%3+%4").arg(r.width).arg(r.height).arg(r.x).arg(r.y),
            QStringLiteral("+repage"),
            QStringLiteral("-quality"),
            QStringLiteral("90"),
            QStringLiteral("-sampling-factor"),
            QStringLiteral("1x1"),
            dir.filePath(QStringLiteral("magick.jpg"))};
        const double magick = medianMs(3, [&] { QProcess::execute(convert, convertArgs); });
        std::printf("convert median: %.1f ms\n", magick);
        std::printf("speedup_vs_imagemagick=%.2f\n", magick / ours);
    }

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one-crop"), source, destination});
    child.waitForFinished(-1);
    const long peakKb = child.readAllStandardOutput().trimmed().toLong();
    const double limitMb = 3.0 * sourceWidth * sourceHeight / (1024.0 * 1024.0) + 20.0;
    std::printf("peak_memory_mb=%.1f (limit %.1f)\n", peakKb / 1024.0, limitMb);
    return 0;
}
