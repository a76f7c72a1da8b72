// What the program costs while it waits in the tray, against a minimal Qt Widgets tray program
// measured in the same run. The real vistaloom runs from a test layout, against a webcam on
// loopback, on an Xvfb server of its own with a desktop whose wallpaper it can set (GNOME
// through gsettings' keyfile back-end), wallpaper mode on from the saved state. Four cases, each
// settled and then measured while hidden in the tray:
//   hidden       started with --tray, never shown
//   no_webview   shown, then closed to the tray; the 3D view creates no web view (the bench runs
//                as root in its namespace, where without the web engine's sandbox switch it never
//                does)
//   with_3d      the same with the sandbox switched off, so the 3D view loads its page first
//   minimal      bench/idle/minimal_tray.cpp: a window shown, then closed, and a tray icon
// For each: rss_mb=, threads=, wakeups_per_s= (context switches of all its threads), and for the
// shown ones first_window_ms= (start to the first top-level map, median of interleaved starts)
// and first_window_ratio_vs_minimal=. with_3d adds the web engine processes left after the close
// and the resident memory of the whole process tree.
//
// Goals:
//   hidden: RSS <= 50 MB, <= 4 threads, 0 wake-ups/s (below 0.05)
//   no_webview: RSS <= 70 MB
//   with_3d: no web engine process left; the main process within 1.2x of no_webview's RSS
//   first window: <= 1.5x the minimal program's time in the same run
//
// Run it with bench/idle/run.sh (a network namespace with only loopback and a bus of its own).
// Arguments: [settle seconds, 10] [measured seconds, 20] [window starts per program, 3].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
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

// Thrown rather than exiting, so the programs, the X server and the bus name started so far end
// with their owners on the way out.
[[noreturn]] void fail(const QString& why) {
    throw std::runtime_error(why.toLocal8Bit().toStdString());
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

// The kilobytes of a "Name:  123 kB" field in megabytes.
double megabytes(const QString& file, const QByteArray& field) {
    return statusField(file, field).split(' ').first().toDouble() / 1024.0;
}

QString procFile(qint64 pid, const char* name) {
    return QStringLiteral("/proc/%1/").arg(pid) + QString::fromLatin1(name);
}

// Voluntary and involuntary switches of each thread the process has now, by thread name.
std::map<QString, long long> contextSwitches(qint64 pid) {
    const QString tasks = procFile(pid, "task");
    std::map<QString, long long> byThread;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks + '/' + tid + QStringLiteral("/status");
        const QString name = QString::fromUtf8(statusField(status, "Name")) + '/' + tid;
        byThread[name] = statusField(status, "voluntary_ctxt_switches").toLongLong() +
                         statusField(status, "nonvoluntary_ctxt_switches").toLongLong();
    }
    return byThread;
}

int threadCount(qint64 pid) {
    return int(QDir(procFile(pid, "task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Every process below `pid`, children first found by their parent in /proc/<n>/stat.
std::vector<qint64> descendants(qint64 pid) {
    std::multimap<qint64, qint64> childrenOf;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and brackets, so read after the last ')'.
        const QByteArray stat = readFile(procFile(child, "stat"));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            childrenOf.emplace(fields.at(1).toLongLong(), child);
        }
    }
    std::vector<qint64> found;
    std::vector<qint64> open{pid};
    while (!open.empty()) {
        const qint64 parent = open.back();
        open.pop_back();
        const auto [from, to] = childrenOf.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            open.push_back(it->second);
        }
    }
    return found;
}

bool isWebEngineProcess(qint64 pid) {
    const QByteArray program = readFile(procFile(pid, "cmdline")).split('\0').first();
    return QFileInfo(QString::fromLocal8Bit(program))
        .fileName()
        .startsWith(QLatin1String("QtWebEngineProcess"));
}

// The mapped files holding the most resident memory, largest first: "name=MB".
QStringList largestMappings(qint64 pid, int count) {
    std::map<QString, long long> kbByFile;
    QString file;
    for (const QByteArray& line : readFile(procFile(pid, "smaps")).split('\n')) {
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

// Serves the bus and the loopback webcam for a while.
void idle(std::chrono::milliseconds duration) {
    processEvents(duration);
}

// What one case left behind while hidden.
struct Idle {
    double rssMb = 0;
    int threads = 0;
    double wakeupsPerS = 0;
    double seconds = 0;
    double anonMb = 0;
    double fileMb = 0;
    QStringList mappings;
    std::map<QString, long long> switchesByThread;
    int children = 0;
    int webEngineProcesses = 0;
    // Resident memory of the process and all below it: summed (shared pages counted in each)
    // and proportional (each shared page split among its users).
    double treeRssMb = 0;
    double treePssMb = 0;
};

Idle measure(qint64 pid, std::chrono::seconds measured) {
    Idle figures;
    const auto before = contextSwitches(pid);
    QElapsedTimer clock;
    clock.start();
    idle(measured);
    const auto after = contextSwitches(pid);
    figures.seconds = double(clock.elapsed()) / 1000.0;
    // By thread: a thread that ended meanwhile took its count with it and is not counted; one
    // that started counts whole.
    long long switches = 0;
    for (const auto& [name, count] : after) {
        const auto earlier = before.find(name);
        const long long delta = count - (earlier == before.end() ? 0 : earlier->second);
        if (delta > 0) {
            figures.switchesByThread[name] = delta;
            switches += delta;
        }
    }
    figures.wakeupsPerS = double(switches) / figures.seconds;
    const QString status = procFile(pid, "status");
    figures.rssMb = megabytes(status, "VmRSS");
    figures.anonMb = megabytes(status, "RssAnon");
    figures.fileMb = megabytes(status, "RssFile");
    figures.threads = threadCount(pid);
    figures.mappings = largestMappings(pid, 6);
    std::vector<qint64> tree = descendants(pid);
    figures.children = int(tree.size());
    figures.webEngineProcesses = int(std::count_if(tree.begin(), tree.end(), isWebEngineProcess));
    tree.push_back(pid);
    for (const qint64 member : tree) {
        figures.treeRssMb += megabytes(procFile(member, "status"), "VmRSS");
        figures.treePssMb += megabytes(procFile(member, "smaps_rollup"), "Pss");
    }
    return figures;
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
        // Wallpaper mode on and the loopback webcam chosen, as the user left it last time.
        QFile state(layout.dataFile(QStringLiteral("state.json")));
        if (!state.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write the state file"));
        }
        state.write(R"({"selected_uri": ")" + webcam.url(QStringLiteral("/cam.jpg")).toString().toUtf8() +
                    R"(", "wallpaper_active": true})");
    }

    // The program's environment; `webView` switches the web engine's sandbox off, which a start
    // as root needs before the 3D view creates its web view.
    QProcessEnvironment environment(bool webView) const {
        QProcessEnvironment env = layout.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        if (webView) {
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        }
        return env;
    }

    // Starts a program and waits for its tray icon.
    std::unique_ptr<QProcess> start(const QString& program, QStringList args,
                                    const QProcessEnvironment& env) {
        const qsizetype before = host.registeredItems().size();
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(program, args);
        if (!process->waitForStarted()) {
            fail(QStringLiteral("cannot start ") + program + QStringLiteral(": ") + process->errorString());
        }
        // A loaded machine starts the web engine slowly; the icon comes after the window.
        if (!runUntil([&] { return host.registeredItems().size() > before; }, 180s)) {
            fail(program + ' ' + args.join(' ') + QStringLiteral(" (") +
                 env.value("QTWEBENGINE_DISABLE_SANDBOX") +
                 QStringLiteral(") registered no tray icon; running: ") +
                 (process->state() == QProcess::Running ? "yes" : "no") + QStringLiteral("; said: ") +
                 QString::fromLocal8Bit(process->readAllStandardError()));
        }
        return process;
    }

    QString vistaloom() const { return layout.root + QStringLiteral("/vistaloom"); }

    // Ends the program the user's way, through the tray's "Exit".
    void exit(QProcess& program) {
        const QString error =
            TrayItem(QDBusConnection::sessionBus(), *host.item()).click(QStringLiteral("Exit"));
        if (!error.isEmpty() || !runUntil([&] { return program.state() == QProcess::NotRunning; }, 60s)) {
            fail(QStringLiteral("\"Exit\" did not end ") + program.program() + QStringLiteral(": ") + error);
        }
    }

    // Closes the window as the window manager's close button does, and waits until it is hidden.
    void closeToTray(const QString& title) {
        const auto window = vl::test::waitForWindow(xvfb.display(), title, true);
        if (!window) {
            fail(QStringLiteral("the window \"") + title + QStringLiteral("\" was never mapped"));
        }
        X11Client x11(xvfb.display());
        if (!x11.connected()) {
            fail(QStringLiteral("cannot connect to ") + xvfb.display());
        }
        x11.sendDeleteWindow(window->id);
        if (!vl::test::waitForWindow(xvfb.display(), title, false)) {
            fail(QStringLiteral("the close button did not hide \"") + title + '"');
        }
    }

    // Milliseconds from the start to the first map of a top-level window; the program is ended after.
    long long firstWindow(const QString& program, const QProcessEnvironment& env) {
        X11Client x11(xvfb.display());
        if (!x11.connected()) {
            fail(QStringLiteral("cannot connect to ") + xvfb.display());
        }
        x11.watchMaps();
        x11.takeMap();
        const qsizetype before = host.registeredItems().size();
        QElapsedTimer sinceStart;
        sinceStart.start();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {});
        std::optional<long long> mappedAt;
        while (!mappedAt && sinceStart.elapsed() < 60000) {
            // A program asks the tray host while it starts: keep serving the bus.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (x11.takeMap()) {
                mappedAt = sinceStart.elapsed();
                break;
            }
            pollfd fd{x11.fileDescriptor(), POLLIN, 0};
            poll(&fd, 1, 1);
        }
        if (!mappedAt) {
            fail(program + QStringLiteral(" mapped no window"));
        }
        if (!runUntil([&] { return host.registeredItems().size() > before; }, 60s)) {
            fail(program + QStringLiteral(" registered no tray icon"));
        }
        exit(process);
        return *mappedAt;
    }

    ScriptedHttpServer webcam;
    TestLayout layout;
    XvfbServer xvfb;
    StatusNotifierHost host;
};

long long median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void printCase(const char* name, const Idle& figures, std::optional<long long> firstWindowMs,
               std::optional<long long> minimalMs) {
    std::printf("case=%s rss_mb=%.1f threads=%d wakeups_per_s=%.2f", name, figures.rssMb, figures.threads,
                figures.wakeupsPerS);
    if (firstWindowMs) {
        std::printf(" first_window_ms=%lld", *firstWindowMs);
        if (minimalMs && *minimalMs > 0) {
            std::printf(" first_window_ratio_vs_minimal=%.2f", double(*firstWindowMs) / double(*minimalMs));
        }
    }
    std::printf(" child_processes=%d webengine_processes=%d tree_rss_mb=%.1f tree_pss_mb=%.1f\n",
                figures.children, figures.webEngineProcesses, figures.treeRssMb, figures.treePssMb);
    std::printf(
        "#   %s: measured %.1f s; resident %.1f MB anonymous, %.1f MB mapped files (largest, MB: %s)\n", name,
        figures.seconds, figures.anonMb, figures.fileMb, figures.mappings.join(' ').toUtf8().constData());
    std::printf("#   %s: switches while hidden by thread:", name);
    for (const auto& [thread, count] : figures.switchesByThread) {
        std::printf(" %s=%lld", thread.toUtf8().constData(), count);
    }
    std::printf("\n");
}

void goal(const char* what, bool met, const QString& measured) {
    std::printf("# goal %-58s %s (%s)\n", what, met ? "met" : "NOT met", measured.toUtf8().constData());
}

} // namespace

int run(const QCoreApplication& app);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "idle: %s\n", e.what());
        return 1;
    }
}

int run(const QCoreApplication& app) {
    const QStringList args = app.arguments();
    const std::chrono::seconds settle(args.size() > 1 ? args.at(1).toInt() : 10);
    const std::chrono::seconds measured(args.size() > 2 ? args.at(2).toInt() : 20);
    const int starts = std::max(1, args.size() > 3 ? args.at(3).toInt() : 3);
    const QString minimalProgram = QStringLiteral(VL_MINIMAL_PROGRAM);

    Bench bench;
    const auto stillRunning = [](QProcess& program, const char* name) {
        if (program.state() != QProcess::Running) {
            fail(QStringLiteral("%1 ended on its own: ").arg(QString::fromLatin1(name)) +
                 QString::fromLocal8Bit(program.readAllStandardError()));
        }
    };

    // Hidden from the start, as at login.
    auto hiddenProgram = bench.start(bench.vistaloom(), {QStringLiteral("--tray")}, bench.environment(false));
    idle(settle);
    const Idle hidden = measure(hiddenProgram->processId(), measured);
    const bool hiddenMapped =
        windowNamed(bench.xvfb.display(), QStringLiteral("Vistaloom")).value_or(WindowInfo{}).viewable;
    stillRunning(*hiddenProgram, "the hidden start");
    bench.exit(*hiddenProgram);

    // Shown and closed, with no web view, and then with the 3D view's.
    const auto shownThenClosed = [&](bool webView, bool* wallpaperSet, bool* webEngineStarted) {
        auto program = bench.start(bench.vistaloom(), {}, bench.environment(webView));
        if (wallpaperSet) {
            const QString keyfile =
                bench.layout.home() + QStringLiteral("/.config/glib-2.0/settings/keyfile");
            *wallpaperSet = runUntil([&] { return readFile(keyfile).contains("picture-uri="); }, 60s);
        }
        if (webEngineStarted) {
            // The 3D view loads its page: its renderer is up, and the page has had time to come.
            const qint64 pid = program->processId();
            *webEngineStarted = runUntil(
                [&] {
                    const std::vector<qint64> tree = descendants(pid);
                    return std::any_of(tree.begin(), tree.end(), [](qint64 child) {
                        return isWebEngineProcess(child) &&
                               readFile(procFile(child, "cmdline")).contains("--type=renderer");
                    });
                },
                60s);
            idle(5s);
        }
        bench.closeToTray(QStringLiteral("Vistaloom"));
        idle(settle);
        const Idle figures = measure(program->processId(), measured);
        stillRunning(*program, webView ? "the start with the 3D view" : "the start without web view");
        bench.exit(*program);
        return figures;
    };
    bool wallpaperSet = false;
    bool webEngineStarted = false;
    const Idle noWebView = shownThenClosed(false, &wallpaperSet, nullptr);
    const Idle with3d = shownThenClosed(true, nullptr, &webEngineStarted);

    // The yardstick, the same way.
    QProcessEnvironment minimalEnv = bench.environment(false);
    auto minimal = bench.start(minimalProgram, {}, minimalEnv);
    bench.closeToTray(QStringLiteral("Minimal"));
    idle(settle);
    const Idle minimalIdle = measure(minimal->processId(), measured);
    stillRunning(*minimal, "the minimal program");
    bench.exit(*minimal);

    // Starts to the first window, interleaved so a slow moment of the machine hits all alike.
    std::vector<long long> minimalStarts, noWebViewStarts, with3dStarts;
    for (int i = 0; i < starts; ++i) {
        minimalStarts.push_back(bench.firstWindow(minimalProgram, minimalEnv));
        noWebViewStarts.push_back(bench.firstWindow(bench.vistaloom(), bench.environment(false)));
        with3dStarts.push_back(bench.firstWindow(bench.vistaloom(), bench.environment(true)));
    }
    const long long minimalMs = median(minimalStarts);
    const long long noWebViewMs = median(noWebViewStarts);
    const long long with3dMs = median(with3dStarts);

    printCase("hidden", hidden, std::nullopt, std::nullopt);
    printCase("no_webview", noWebView, noWebViewMs, minimalMs);
    printCase("with_3d", with3d, with3dMs, minimalMs);
    printCase("minimal", minimalIdle, minimalMs, std::nullopt);
    const auto list = [](const std::vector<long long>& ms) {
        QStringList text;
        for (long long v : ms) {
            text << QString::number(v);
        }
        return text.join(' ').toUtf8();
    };
    std::printf("# settle %lld s, measure %lld s; hidden start mapped a window: %s; wallpaper set: %s; "
                "web engine started for the 3D view: %s; webcam fetches: %d\n",
                static_cast<long long>(settle.count()), static_cast<long long>(measured.count()),
                hiddenMapped ? "yes" : "no", wallpaperSet ? "yes" : "no", webEngineStarted ? "yes" : "no",
                bench.webcam.count("/cam.jpg"));
    std::printf("# window starts (ms): minimal %s; no_webview %s; with_3d %s\n",
                list(minimalStarts).constData(), list(noWebViewStarts).constData(),
                list(with3dStarts).constData());

    const auto mb = [](double v) { return QString::number(v, 'f', 1) + QStringLiteral(" MB"); };
    goal("hidden: rss_mb <= 50", hidden.rssMb <= 50, mb(hidden.rssMb));
    goal("hidden: threads <= 4", hidden.threads <= 4, QString::number(hidden.threads));
    goal("hidden: wakeups_per_s 0 (below 0.05)", hidden.wakeupsPerS < 0.05,
         QString::number(hidden.wakeupsPerS, 'f', 2));
    goal("no_webview: rss_mb <= 70", noWebView.rssMb <= 70, mb(noWebView.rssMb));
    goal("with_3d: no web engine process left", with3d.webEngineProcesses == 0,
         QString::number(with3d.webEngineProcesses) + QStringLiteral(" left, tree ") + mb(with3d.treeRssMb));
    const double mainRatio = noWebView.rssMb > 0 ? with3d.rssMb / noWebView.rssMb : 0;
    goal("with_3d: main rss_mb <= 1.2x no_webview", mainRatio <= 1.2,
         QString::number(mainRatio, 'f', 2) + QStringLiteral("x, ") + mb(with3d.rssMb));
    const auto ratio = [&](long long ms) { return minimalMs > 0 ? double(ms) / double(minimalMs) : 0.0; };
    goal("no_webview: first window <= 1.5x minimal", ratio(noWebViewMs) <= 1.5,
         QString::number(ratio(noWebViewMs), 'f', 2) + QStringLiteral("x"));
    goal("with_3d: first window <= 1.5x minimal", ratio(with3dMs) <= 1.5,
         QString::number(ratio(with3dMs), 'f', 2) + QStringLiteral("x"));
    return 0;
}
