// Times CropService::cropFile on a 3840 x 2160 4:2:0 webcam-like JPEG with EXIF and ICC, cut to a
// 4:3 and to a 9:16 monitor, against libjpeg-turbo doing the plain job in the same process (decode
// the whole source, encode the cut at quality 90, 4:4:4), and, process against process, against
// ImageMagick's convert and the vips command; reports the memory of one crop and of many.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// Builds one JPEG marker segment: 0xFF, the marker code, then a big-endian two-byte length that
// counts itself plus the payload. For example, a 54-byte payload gives length 56, written as 0x00
// 0x38. The payload must stay under 65534 bytes for the length to fit.
QByteArray segment(quint8 code, const QByteArray& payload) {
    QByteArray s;
    const int length = int(payload.size()) + 2;
    s.append('\xFF').append(char(code)).append(char(length >> 8)).append(char(length & 0xFF));
    return s + payload;
}

// A small big-endian EXIF block: Make and Orientation 1.
QByteArray exifPayload() {
    // The size is passed explicitly because the literal holds NUL bytes, and the constructor would
    // otherwise stop at the first one.
    return QByteArray("Exif\0\0MM\0\x2a\0\0\0\x08\0\x02"
                      "\x01\x0f\0\x02\0\0\0\x0a\0\0\0\x26"
                      "\x01\x12\0\x03\0\0\0\x01\0\x01\0\0"
                      "\0\0\0\0BenchCam\0\0",
                      6 + 48);
}

// Photo-like content: smooth gradients with a deterministic texture, so the encoder has real
// detail to work on.
QByteArray makeSource() {
    // Packed RGB rows with no padding, three bytes per pixel, which is the layout tjCompress2 is
    // told to read below with pitch 0.
    std::vector<unsigned char> pixels(size_t(sourceWidth) * sourceHeight * 3);
    quint32 noise = 12345;
    for (int y = 0; y < sourceHeight; ++y) {
        for (int x = 0; x < sourceWidth; ++x) {
            // Advances a 32-bit linear congruential generator with a fixed seed, so every run
            // encodes the same pixels and the source size stays the same between runs.
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0..15, shifted to -8..7, which is a small jitter added to
            // each channel.
            const int n = int(noise >> 28) - 8;
            unsigned char* p = &pixels[(size_t(y) * sourceWidth + x) * 3];
            // A horizontal ramp from 0 at x = 0 to 254 at x = 3839 (3839 * 255 / 3840 truncates to
            // 254), clamped after the jitter.
            p[0] = static_cast<unsigned char>(std::clamp(x * 255 / sourceWidth + n, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(y * 255 / sourceHeight + n, 0, 255));
            // A checkerboard of 64-pixel squares whose blue base alternates between 60 and 180.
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
    // The profile bytes are copied into a QByteArray before the blob is unreferenced, so `profile`
    // stays valid after the unref.
    VipsBlob* icc = vips::VImage::profile_load("sRGB");
    size_t iccSize = 0;
    const void* iccData = vips_blob_get(icc, &iccSize);
    const QByteArray profile(static_cast<const char*>(iccData), qsizetype(iccSize));
    vips_area_unref(VIPS_AREA(icc));

    // Splices the APP1 (EXIF) and APP2 (ICC) segments in directly after the two-byte
    // start-of-image marker, ahead of everything libjpeg-turbo wrote. The ICC header is 14 bytes
    // with embedded NULs, so its size is given explicitly.
    return plain.left(2) + segment(0xE1, exifPayload()) +
           segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + profile) + plain.mid(2);
}

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

// Per-process CPU clock covering all threads, so cpuMs can exceed wallMs when a crop runs on
// several threads.
double cpuNowMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU reading brackets the wall-clock interval on both sides, so both figures cover the same
// call to job.
Cost measure(const std::function<void()>& job) {
    const double cpu = cpuNowMs();
    const auto start = std::chrono::steady_clock::now();
    job();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            cpuNowMs() - cpu};
}

// Takes the vector by value so the caller's order is untouched. It picks index size/2: with 21
// samples that is the 11th smallest, and with an even count it is the upper middle. It needs at
// least one value.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double medianMs(int runs, const std::function<void()>& job) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(measure(job).wallMs);
    }
    return median(times);
}

// The same crop done by hand: decode the whole source to RGB, then encode only the rectangle at
// quality 90 with 4:4:4 sampling. The rectangle must lie inside the 3840 x 2160 source.
void turbojpegFloor(const QByteArray& source, const vl::CropRect& r) {
    tjhandle decoder = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(sourceWidth) * sourceHeight * 3);
    tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(source.constData()), source.size(),
                  pixels.data(), sourceWidth, 0, sourceHeight, TJPF_RGB, 0);
    tjDestroy(decoder);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The row pitch of the full source lets the encoder step through the sub-rectangle without
    // copying it. For example, x = 480 and y = 0 puts the corner 1440 bytes in.
    const unsigned char* corner = pixels.data() + (size_t(r.y) * sourceWidth + size_t(r.x)) * 3;
    tjCompress2(encoder, corner, int(r.width), sourceWidth * 3, int(r.height), TJPF_RGB, &jpeg, &size,
                TJSAMP_444, 90, 0);
    tjFree(jpeg);
    tjDestroy(encoder);
}

void crop(const QString& source, const QString& destination, const vl::CropRect& r) {
    // Blocks until the coroutine finishes, so callers can time it like a plain function.
    QCoro::waitFor(vl::CropService::cropFile(source, destination, r));
}

// Returns the kB figure of a /proc/self/status line such as "VmHWM:   123456 kB" as 123456. It
// returns -1 if the file can't be read or the field is absent.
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

// In a fresh process, asked for by the parent: one crop (or many), then the memory figure.
int child(const QString& mode, const QString& source, const QString& destination, const vl::CropRect& r) {
    // A single crop reports the peak resident size (VmHWM). Thirty crops report the current
    // resident size (VmRSS), showing whether memory keeps growing across repeated crops.
    const int crops = mode == QLatin1String("--steady") ? 30 : 1;
    for (int i = 0; i < crops; ++i) {
        crop(source, destination, r);
    }
    std::printf("%ld\n", statusKb(crops == 1 ? "VmHWM:" : "VmRSS:"));
    return 0;
}

QString imageMagick() {
    // The real binary, not a wrapper script that may sit in front of it on PATH.
    for (const QString& candidate :
         {QStringLiteral("/usr/bin/convert"), QStringLiteral("/usr/bin/convert-im6.q16")}) {
        // Fixed paths are tried in order before the PATH search. An empty result makes runCase
        // print n/a.
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("convert"));
}

QStringList childArguments(const QString& mode, const QString& source, const QString& destination,
                           const vl::CropRect& r) {
    // The order must match what main reads back as args[1..7] in the child.
    return {mode,
            source,
            destination,
            QString::number(r.x),
            QString::number(r.y),
            QString::number(r.width),
            QString::number(r.height)};
}

long runChild(const QStringList& arguments) {
    QProcess p;
    // Re-runs this same binary, which main sends to child() because of the mode flag. It waits
    // with no timeout.
    p.start(QCoreApplication::applicationFilePath(), arguments);
    p.waitForFinished(-1);
    // The child prints one number. Output that can't be parsed gives 0.
    return p.readAllStandardOutput().trimmed().toLong();
}

void runCase(const char* name, double aspect, const QString& source, const QByteArray& sourceBytes,
             const QTemporaryDir& dir) {
    const vl::CropRect r =
        vl::CropService::rect(aspect, sourceWidth / 2.0, sourceHeight / 2.0, sourceWidth, sourceHeight);
    const QString destination = dir.filePath(QStringLiteral("cropped.jpg"));
    std::printf("case %s: crop %lldx%lld+%lld+%lld\n", name, static_cast<long long>(r.width),
                static_cast<long long>(r.height), static_cast<long long>(r.x), static_cast<long long>(r.y));

    // The warm-up results are discarded.
    crop(source, destination, r); // warm-up: libraries loaded, file cached
    turbojpegFloor(sourceBytes, r);
    // Alternating runs, so load from elsewhere on the machine falls on both sides alike.
    std::vector<double> ourWall, ourCpu, floorWall, floorCpu;
    // An odd count, so each median is one of the measured samples.
    for (int i = 0; i < 21; ++i) {
        const Cost ours = measure([&] { crop(source, destination, r); });
        const Cost floor = measure([&] { turbojpegFloor(sourceBytes, r); });
        ourWall.push_back(ours.wallMs);
        ourCpu.push_back(ours.cpuMs);
        floorWall.push_back(floor.wallMs);
        floorCpu.push_back(floor.cpuMs);
    }
    std::printf("  cropFile median: %.1f ms wall, %.1f ms CPU; turbojpeg median: %.1f ms wall, %.1f ms CPU\n",
                median(ourWall), median(ourCpu), median(floorWall), median(floorCpu));
    // Above 1 means cropFile took longer than the hand-written turbojpeg path.
    std::printf("  ratio_vs_turbojpeg=%.3f\n", median(ourWall) / median(floorWall));
    std::printf("  cpu_ratio_vs_turbojpeg=%.3f\n", median(ourCpu) / median(floorCpu));

    // Process against process: a fresh one of ours doing one crop, like the tools below.
    const QStringList one = childArguments(QStringLiteral("--one-crop"), source, destination, r);
    // These times include process start-up, which is what makes them comparable to the external
    // tools timed below.
    const double oursProcess = medianMs(5, [&] { runChild(one); });
    std::printf("  one-crop process median: %.1f ms\n", oursProcess);
    // ImageMagick's WxH+X+Y geometry.
    const QString geometry = QStringLiteral("%1x%2+%3+%4").arg(r.width).arg(r.height).arg(r.x).arg(r.y);
    const QString convert = imageMagick();
    if (convert.isEmpty()) {
        std::printf("  speedup_vs_imagemagick=n/a (convert not installed)\n");
    } else {
        // Quality 90 and 1x1 sampling match the turbojpeg path: 4:4:4 at quality 90.
        const QStringList arguments = {source,
                                       QStringLiteral("-crop"),
                                       geometry,
                                       QStringLiteral("+repage"),
                                       QStringLiteral("-quality"),
                                       QStringLiteral("90"),
                                       QStringLiteral("-sampling-factor"),
                                       QStringLiteral("1x1"),
                                       dir.filePath(QStringLiteral("magick.jpg"))};
        // Only the exit code of each run is awaited; the output file is not checked.
        const double magick = medianMs(5, [&] { QProcess::execute(convert, arguments); });
        std::printf("  convert median: %.1f ms\n", magick);
        // Above 1 means our one-crop process finished faster than convert.
        std::printf("  speedup_vs_imagemagick=%.2f\n", magick / oursProcess);
    }
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty()) {
        std::printf("  speedup_vs_vips=n/a (vips not installed: libvips-tools)\n");
    } else {
        const QStringList arguments = {
            QStringLiteral("crop"),
            source,
            dir.filePath(QStringLiteral("vips.jpg[Q=90,strip,subsample_mode=off]")),
            QString::number(r.x),
            QString::number(r.y),
            QString::number(r.width),
            QString::number(r.height)};
        const double byVips = medianMs(5, [&] { QProcess::execute(vips, arguments); });
        std::printf("  vips median: %.1f ms\n", byVips);
        std::printf("  speedup_vs_vips=%.2f\n", byVips / oursProcess);
    }

    // The child reports kB, converted here to MB. A child whose output can't be parsed prints 0.
    std::printf("  peak_rss_mb=%.1f\n", runChild(one) / 1024.0);
    std::printf("  steady_rss_mb=%.1f\n",
                runChild(childArguments(QStringLiteral("--steady"), source, destination, r)) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Eight arguments (program name, mode, source, destination, x, y, width, height) with a known
    // mode mean this is a child started by runChild. Any other command line runs the benchmark.
    if (args.size() == 8 &&
        (args[1] == QLatin1String("--one-crop") || args[1] == QLatin1String("--steady"))) {
        const vl::CropRect r{args[4].toLongLong(), args[5].toLongLong(), args[6].toLongLong(),
                             args[7].toLongLong()};
        return child(args[1], args[2], args[3], r);
    }

    // Removed with everything written into it when main returns.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.jpg"));
    const QByteArray sourceBytes = makeSource();
    {
        QFile f(source);
        // A short write counts as failure, so a truncated source is never benchmarked.
        if (!f.open(QIODevice::WriteOnly) || f.write(sourceBytes) != sourceBytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            return 1;
        }
    }
    std::printf("source: %dx%d 4:2:0 with EXIF and ICC, %lld bytes\n", sourceWidth, sourceHeight,
                static_cast<long long>(sourceBytes.size()));
    // Both cases share the source file and the temporary directory, and each overwrites the same
    // output files.
    runCase("4:3", 4.0 / 3.0, source, sourceBytes, dir);
    runCase("9:16", 9.0 / 16.0, source, sourceBytes, dir);
    return 0;
}
