// The state file's restore: any file gives a usable state (a selection inside the catalogue, a
// monitor that exists, finite crop centres), and what the state then saves restores to the
// same state. The one exception is by design: with no measured duration the save still writes
// the expected total ("ai_duration_ms"), which the next restore takes as the fill's duration.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <QFile>

#include "FuzzKit.h"
#include "core/providers/AppState.h"
#include "support/FakeClock.h"

using namespace vl;

namespace {

// The restored fields as plain values, so the defaulted == can compare two restores; crop centres
// become pairs of doubles and durations raw counts.
struct Restored {
    int index = 0;
    QList<QPair<QString, QList<QPair<QString, std::pair<double, double>>>>> centers;
    QList<QPair<AiVariant, qint64>> durations;
    bool wallpaperActive = false;
    bool aiUpsample = false;
    bool aiAspectFill = false;
    int monitorIndex = 0;
    bool operator==(const Restored&) const = default;
};

// One AppState is built on the first call and shared by every input, with two monitors, one
// landscape and one portrait, and three webcams, so a restored selection must lie in 0..2 and a
// monitor index in 0..1.
AppState& state() {
    static test::FakeClock clock;
    static AppState* s = [] {
        AppCollaborators collaborators;
        collaborators.monitors = std::make_shared<FixedMonitors>(QList<QSizeF>{{1920, 1080}, {1080, 1920}});
        auto* made = new AppState(clock, std::move(collaborators));
        made->monitors = {{1920, 1080}, {1080, 1920}};
        Webcam a;
        a.uri = QStringLiteral("https://cams.example/a.jpg");
        Webcam b;
        b.uri = QStringLiteral("https://cams.example/b.jpg");
        Webcam c;
        c.uri = QStringLiteral("1");
        made->webcams = {a, b, c};
        return made;
    }();
    return *s;
}

// Clears every field the restore may fill, so a value left by the previous input or the previous
// restore cannot pass for a restored one; then checks the ranges and finiteness the file promises.
Restored restore() {
    AppState& s = state();
    s.cropCenters.clear();
    s.aiDurations.clear();
    s.wallpaperActive = false;
    s.aiUpsample = false;
    s.aiAspectFill = false;
    s.monitorIndex = 0;
    Restored r;
    r.index = fuzz::run(s._restoreState());
    // With three webcams, 0, 1 and 2 pass; -1 or 3 fails the run.
    if (r.index < 0 || r.index >= s.webcams.size()) {
        fuzz::fail("a selection outside the catalogue");
    }
    if (s.monitorIndex < 0 || s.monitorIndex >= s.monitors.size()) {
        fuzz::fail("a monitor that does not exist");
    }
    s.selectedIndex = r.index;
    for (const auto& [uri, perMonitor] : s.cropCenters) {
        QList<QPair<QString, std::pair<double, double>>> list;
        for (const auto& [monitor, center] : perMonitor) {
            if (!std::isfinite(center.x()) || !std::isfinite(center.y())) {
                fuzz::fail("a crop centre that is not finite");
            }
            list.append({monitor, {center.x(), center.y()}});
        }
        r.centers.append({uri, list});
    }
    for (const auto& [variant, duration] : s.aiDurations) {
        r.durations.append({variant, qint64(duration.count())});
    }
    r.wallpaperActive = s.wallpaperActive;
    r.aiUpsample = s.aiUpsample;
    r.aiAspectFill = s.aiAspectFill;
    r.monitorIndex = s.monitorIndex;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    state();
    return 0;
}

// Writes the input bytes as the state file, restores, saves and restores again; both restores must
// agree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AppState& s = state();
    const QString file = s._stateFile();
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
            fuzz::fail("cannot write the state file");
        }
    }
    Restored first = restore();
    // Read after the first restore and before the save, so it reflects exactly the durations that
    // restore produced.
    const Duration expected = s.combinedAiDuration();
    s._saveState();
    const Restored second = restore();
    // Brings the first result in line with what the save does: when no duration was measured and
    // the expected total is at least one unit, the second restore holds that total under
    // AiVariant::fill.
    if (first.durations.isEmpty() && expected >= Duration(1)) {
        first.durations.append({AiVariant::fill, qint64(expected.count())});
    }
    if (!(first == second)) {
        fuzz::fail("the saved state does not restore to the same state");
    }
    return 0;
}
