// What the program costs while it waits in the tray: the real vistaloom from a test layout,
// against a webcam on loopback, on an Xvfb server of its own with a desktop whose wallpaper it
// can set (GNOME through gsettings' keyfile back-end). It starts visible, turns wallpaper mode
// on (from the saved state), is closed to the tray, settles, and is measured:
//   rss_mb=         resident memory while hidden
//   wakeups_per_s=  context switches of all its threads per second while hidden
//   first_window_ms= a start without flags until its window is mapped (median of runs)
// Goals: rss_mb <= 60, wakeups_per_s <= 1, first_window_ms < 1000.
//
// Run it with bench/idle/run.sh (a network namespace with only loopback and a bus of its own).
// Arguments: [settle seconds, 60] [measured seconds, 60] [window starts, 3].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include <poll.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include "Desktop.h"
#include "StatusNotifierHost.h"
#include "TestLayout.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

using namespace std::chrono_literals;
using namespace vl::test;

namespace {

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "idle: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

// A webcam picture of the size a camera sends.
QByteArray webcamJpeg() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(0, 90, 120));
    gradient.setColorAt(1, QColor(230, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return buffer.data();
}

QByteArray statusField(const QString& file, const QByteArray& name) {
    for (const QByteArray& line : readFile(file).split('\n')) {
        if (line.startsWith(name + ':')) {
            return line.mid(name.size() + 1).trimmed();
        }
    }
    return {};
}

// Voluntary and involuntary switches of each thread the process has now, by thread name.
std::map<QString, long long> contextSwitches(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    std::map<QString, long long> byThread;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks + '/' + tid + QStringLiteral("/status");
        const QString name = QString::fromUtf8(statusField(status, "Name")) + '/' + tid;
        byThread[name] = statusField(status, "voluntary_ctxt_switches").toLongLong() +
                         statusField(status, "nonvoluntary_ctxt_switches").toLongLong();
    }
    return byThread;
}

long long total(const std::map<QString, long long>& byThread) {
    long long sum = 0;
    for (const auto& [name, count] : byThread) {
        sum += count;
    }
    return sum;
}

// The mapped files holding the most resident memory, largest first: "name=MB".
QStringList largestMappings(qint64 pid, int count) {
    std::map<QString, long long> kbByFile;
    QString file;
    for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/smaps").arg(pid)).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (line.startsWith("Rss:")) {
            if (!file.isEmpty() && !file.startsWith('[') && fields.size() >= 2) {
                kbByFile[file] += fields.at(1).toLongLong();
            }
        } else if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            // A mapping's head: range, permissions, offset, device, inode, then the file if any.
            file = fields.size() >= 6 ? QFileInfo(QString::fromUtf8(fields.at(5))).fileName() : QString();
        }
    }
    std::vector<std::pair<long long, QString>> sorted;
    for (const auto& [name, kb] : kbByFile) {
        sorted.emplace_back(kb, name);
    }
    std::sort(sorted.rbegin(), sorted.rend());
    QStringList largest;
    for (int i = 0; i < count && i < int(sorted.size()); ++i) {
        largest.append(sorted[i].second + '=' + QString::number(double(sorted[i].first) / 1024.0, 'f', 1));
    }
    return largest;
}

// The kilobytes of a /proc/<pid>/status field ("VmRSS:  123 kB") in megabytes.
double megabytes(qint64 pid, const QByteArray& field) {
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), field).split(' ').first().toDouble() /
           1024.0;
}

// Serves the bus and the loopback webcam for a while.
void idle(std::chrono::milliseconds duration) {
    processEvents(duration);
}

class Bench {
public:
    Bench()
        : layout(QStringLiteral(VL_PROGRAM), webcam.url(QStringLiteral("/cam.jpg")).toString()) {
        webcam.route("/cam.jpg", ScriptedResponse::ok(webcamJpeg(), "image/jpeg"));
        if (xvfb.display().isEmpty()) {
            fail(xvfb.error());
        }
        QString error;
        if (!host.start(&error)) {
            fail(QStringLiteral("tray host: ") + error + QStringLiteral(" (run it with bench/idle/run.sh)"));
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = layout.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        return env;
    }

    std::unique_ptr<QProcess> start(QStringList args) {
        const int before = int(host.registeredItems().size());
        auto program = layout.start(std::move(args), environment());
        if (!runUntil([&] { return host.registeredItems().size() > before; }, 60s)) {
            fail(QStringLiteral("no tray icon: ") + QString::fromLocal8Bit(program->readAllStandardError()));
        }
        return program;
    }

    // Ends the program the user's way, through the tray's "Exit".
    void exit(QProcess& program) {
        const QString error =
            TrayItem(QDBusConnection::sessionBus(), *host.item()).click(QStringLiteral("Exit"));
        if (!error.isEmpty() || !runUntil([&] { return program.state() == QProcess::NotRunning; }, 60s)) {
            fail(QStringLiteral("\"Exit\" did not end the program: ") + error);
        }
    }

    std::optional<WindowInfo> waitForWindow(bool viewable) {
        return vl::test::waitForWindow(xvfb.display(), QStringLiteral("Vistaloom"), viewable);
    }

    ScriptedHttpServer webcam;
    TestLayout layout;
    XvfbServer xvfb;
    StatusNotifierHost host;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int settle = args.size() > 1 ? args.at(1).toInt() : 60;
    const int measured = args.size() > 2 ? args.at(2).toInt() : 60;
    const int starts = args.size() > 3 ? args.at(3).toInt() : 3;

    Bench bench;
    // Wallpaper mode on and the loopback webcam chosen, as the user left it last time.
    QFile state(bench.layout.dataFile(QStringLiteral("state.json")));
    if (!state.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write the state file"));
    }
    state.write(R"({"selected_uri": ")" + bench.webcam.url(QStringLiteral("/cam.jpg")).toString().toUtf8() +
                R"(", "wallpaper_active": true})");
    state.close();

    auto program = bench.start({});
    const auto window = bench.waitForWindow(true);
    if (!window) {
        fail(QStringLiteral("the window was never mapped"));
    }
    const QString keyfile = bench.layout.home() + QStringLiteral("/.config/glib-2.0/settings/keyfile");
    const bool wallpaperSet =
        runUntil([&] { return readFile(keyfile).contains("picture-uri="); }, std::chrono::seconds(60));

    // Closed to the tray, as the window manager's close button does it.
    X11Client x11(bench.xvfb.display());
    if (!x11.connected()) {
        fail(QStringLiteral("cannot connect to ") + bench.xvfb.display());
    }
    x11.sendDeleteWindow(window->id);
    if (!bench.waitForWindow(false)) {
        fail(QStringLiteral("the close button did not hide the window"));
    }
    idle(std::chrono::seconds(settle));

    const qint64 pid = program->processId();
    const auto switchesBefore = contextSwitches(pid);
    QElapsedTimer clock;
    clock.start();
    idle(std::chrono::seconds(measured));
    const auto switchesAfter = contextSwitches(pid);
    const double seconds = double(clock.elapsed()) / 1000.0;
    const double rssMb = megabytes(pid, "VmRSS");
    const double anonMb = megabytes(pid, "RssAnon");
    const double fileMb = megabytes(pid, "RssFile");
    const QStringList mappings = largestMappings(pid, 6);
    const int webcamFetches = bench.webcam.count("/cam.jpg");
    bench.exit(*program);

    // Starts to the first map of a top-level window, each ended before the next.
    std::vector<long long> firstWindow;
    for (int i = 0; i < starts; ++i) {
        x11.watchMaps();
        x11.takeMap();
        QElapsedTimer sinceStart;
        sinceStart.start();
        auto next = bench.layout.start({}, bench.environment());
        std::optional<long long> mappedAt;
        while (!mappedAt && sinceStart.elapsed() < 60000) {
            // The program asks the tray host while it starts: keep serving the bus.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (x11.takeMap()) {
                mappedAt = sinceStart.elapsed();
                break;
            }
            pollfd fd{x11.fileDescriptor(), POLLIN, 0};
            poll(&fd, 1, 1);
        }
        if (!mappedAt) {
            fail(QStringLiteral("a start without flags mapped no window"));
        }
        firstWindow.push_back(*mappedAt);
        if (!runUntil([&] { return bench.host.registeredItems().size() >= qsizetype(i + 2); }, 60s)) {
            fail(QStringLiteral("the start registered no tray icon"));
        }
        bench.exit(*next);
    }
    std::vector<long long> sorted = firstWindow;
    std::sort(sorted.begin(), sorted.end());

    std::printf("rss_mb=%.1f\n", rssMb);
    std::printf("wakeups_per_s=%.2f\n", double(total(switchesAfter) - total(switchesBefore)) / seconds);
    std::printf("first_window_ms=%lld\n", sorted.at(sorted.size() / 2));
    std::printf("# settled %d s, measured %.1f s; wallpaper set: %s; webcam fetches: %d; window starts (ms):",
                settle, seconds, wallpaperSet ? "yes" : "no", webcamFetches);
    for (long long ms : firstWindow) {
        std::printf(" %lld", ms);
    }
    std::printf("\n# resident: %.1f MB anonymous, %.1f MB mapped files (largest, MB: %s)\n", anonMb, fileMb,
                mappings.join(' ').toUtf8().constData());
    std::printf("# switches while hidden by thread:");
    // A thread that ended meanwhile is not counted.
    for (const auto& [name, after] : switchesAfter) {
        const auto before = switchesBefore.find(name);
        const long long count = after - (before == switchesBefore.end() ? 0 : before->second);
        if (count > 0) {
            std::printf(" %s=%lld", name.toUtf8().constData(), count);
        }
    }
    std::printf("\n");
    return 0;
}
