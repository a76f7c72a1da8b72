/*
 * Tests how the app state writes its JSON state file and reads it back. The fixture builds a state
 * with a three-entry catalogue and two monitors, restores from whatever file a test placed, and
 * renders the restored fields as one line so table rows can compare them as text. The tests cover
 * exact written bytes and round trips, which optional members appear, and how damaged or oddly
 * typed files degrade field by field. They also check that nothing is saved before the file was
 * read and that a write killed part-way leaves the previous file in place.
 */
#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/DeepJson.h"

#include "AppStateFixture.h"

namespace vl::test {
namespace {

class StateFileTest : public AppStateFixture {
protected:
    // A state with a three-entry catalogue (a, b, c) and two monitors, as start-up leaves it
    // just before it reads the file.
    std::unique_ptr<AppState> loaded() {
        auto s = std::make_unique<AppState>(clock);
        s->webcams = {cam("a"), cam("b"), cam("c")};
        s->monitors = {{1920, 1080}, {1280, 1024}};
        return s;
    }
    static Webcam cam(const QString& uri) {
        Webcam w;
        w.location = "Cam " + uri;
        w.uri = uri;
        return w;
    }
    // Runs the asynchronous restore to completion and returns the catalogue index chosen for the
    // saved selection; tests assign it to selectedIndex themselves before saving again.
    int restore(AppState& s) { return wait(s._restoreState()); }

    // The restored fields in one line, so a table row can say all of it.
    static QString describe(const AppState& s, int index) {
        // Crops and durations are listed in their containers' iteration order, so an expected line
        // also fixes that order, as the durations-in-file-order row relies on.
        QString crops;
        for (const auto& [uri, perMonitor] : s.cropCenters) {
            crops += uri + "{";
            for (const auto& [monitor, p] : perMonitor) {
                crops += QStringLiteral("%1:%2,%3 ").arg(monitor).arg(p.x()).arg(p.y());
            }
            crops += "}";
        }
        QString durations;
        for (const auto& [variant, d] : s.aiDurations) {
            durations += QStringLiteral("%1=%2 ").arg(aiVariantName(variant)).arg(d.count());
        }
        // Booleans format as 0 or 1, matching the expected strings.
        return QStringLiteral("index %1 monitor %2 wallpaper %3 upsample %4 fill %5 crops [%6] "
                              "durations [%7]")
            .arg(index)
            .arg(s.monitorIndex)
            .arg(s.wallpaperActive)
            .arg(s.aiUpsample)
            .arg(s.aiAspectFill)
            .arg(crops, durations.trimmed());
    }
};

// A state that took nothing from the file: first entry, first monitor, every switch off, and no
// crops or durations.
const QString nothing = "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [] durations []";

TEST_F(StateFileTest, EveryFieldRoundTripsWithExactBytes) {
    const auto sOwner = loaded();
    auto& s = *sOwner;
    s.webcams.append(cam("http://127.0.0.1/Zürich \"Nord\".jpg"));
    restore(s); // no file yet: a first start
    // Index 3 is the appended entry whose URI has a non-ASCII letter and quotes, so the expected
    // bytes check escaping and UTF-8 output.
    s.selectedIndex = 3;
    // Monitor "1" is inserted before "0", and the expected bytes keep that order, so the writer
    // keeps insertion order rather than sorting keys.
    s.cropCenters[s.webcams[3].uri]["1"] = QPointF(0.25, 1.0);
    s.cropCenters[s.webcams[3].uri]["0"] = QPointF(0.5, 0.1);
    // A third written at full precision, checking that the double survives the round trip
    // unchanged.
    s.cropCenters["a"]["0"] = QPointF(0.0, 0.3333333333333333);
    // With both switches on, ai_duration_ms in the expected bytes is the sum of the measurements:
    // 1234567 + 200000 = 1434567.
    s.aiDurations[AiVariant::upsample] = Duration(1'234'567);
    s.aiDurations[AiVariant::fill] = Duration(200'000);
    s.wallpaperActive = true;
    s.aiUpsample = true;
    s.aiAspectFill = true;
    s.monitorIndex = 1;
    s._saveState();

    const QByteArray expected =
        R"({"selected_uri":"http://127.0.0.1/Zürich \"Nord\".jpg",)"
        R"("crop_centers":{"http://127.0.0.1/Zürich \"Nord\".jpg":{"1":[0.25,1.0],"0":[0.5,0.1]},)"
        R"("a":{"0":[0.0,0.3333333333333333]}},)"
        R"("ai_durations_ms":{"upsample":1234567,"fill":200000},"ai_duration_ms":1434567,)"
        R"("wallpaper_active":true,"ai_upsample":true,"ai_aspect_fill":true,"monitor_index":1})";
    EXPECT_EQ(stateFileBytes(), expected);

    const auto againOwner = loaded();
    auto& again = *againOwner;
    // Same catalogue including the appended entry, so the saved URI resolves to index 3 again.
    again.webcams = s.webcams;
    const int index = restore(again);
    EXPECT_EQ(describe(again, index), describe(s, 3));
    again.selectedIndex = index;
    // Saving the restored state must reproduce the file byte for byte.
    again._saveState();
    EXPECT_EQ(stateFileBytes(), expected);
}

TEST_F(StateFileTest, WriterEmitsOptionalMembersOnlyWhenTheyHoldSomething) {
    // Without measurements the writer still emits ai_duration_ms for the switches that are on:
    // 180000 for fill alone and 1680000 for both, which leaves 1500000 for upsample. Measurements
    // with both switches off give ai_durations_ms but no total, and an empty catalogue gives no
    // selected_uri.
    const struct {
        const char* name;
        std::function<void(AppState&)> change;
        QByteArray expected;
    } rows[] = {
        {"plain first start", [](AppState&) {},
         R"({"selected_uri":"a","wallpaper_active":false,"ai_upsample":false,)"
         R"("ai_aspect_fill":false,"monitor_index":0})"},
        {"fill only, nothing measured", [](AppState& s) { s.aiAspectFill = true; },
         R"({"selected_uri":"a","ai_duration_ms":180000,"wallpaper_active":false,)"
         R"("ai_upsample":false,"ai_aspect_fill":true,"monitor_index":0})"},
        {"both switches, nothing measured", [](AppState& s) { s.aiAspectFill = s.aiUpsample = true; },
         R"({"selected_uri":"a","ai_duration_ms":1680000,"wallpaper_active":false,)"
         R"("ai_upsample":true,"ai_aspect_fill":true,"monitor_index":0})"},
        {"measured but switches off", [](AppState& s) { s.aiDurations[AiVariant::fill] = Duration(5); },
         R"({"selected_uri":"a","ai_durations_ms":{"fill":5},"wallpaper_active":false,)"
         R"("ai_upsample":false,"ai_aspect_fill":false,"monitor_index":0})"},
        {"no catalogue", [](AppState& s) { s.webcams.clear(); },
         R"({"wallpaper_active":false,"ai_upsample":false,"ai_aspect_fill":false,)"
         R"("monitor_index":0})"},
    };
    // Each row starts without a file, so restore keeps the first-start defaults and only the row's
    // change differs.
    for (const auto& row : rows) {
        QFile::remove(dir.file("state.json"));
        const auto sOwner = loaded();
        auto& s = *sOwner;
        restore(s);
        row.change(s);
        s._saveState();
        EXPECT_EQ(stateFileBytes().toStdString(), row.expected.toStdString()) << row.name;
    }
}

TEST_F(StateFileTest, DamagedFilesRestoreWhatTheyCan) {
    // A file that does not parse, or whose top level is not an object, yields nothing at all.
    // Otherwise each field is judged alone: "switches one by one" keeps upsample but drops
    // wallpaper_active given as 1. An unknown selection still keeps monitor 1. Crop pairs need
    // exactly two finite numbers, yet their URI and monitor key are not checked against the
    // catalogue ("gone", "x", "7"). A 1e400 anywhere rejects the whole file, losing
    // wallpaper_active too.
    const struct {
        const char* name;
        QByteArray file;
        QString expected;
    } rows[] = {
        {"not JSON", "{selected_uri: b", nothing},
        {"cut short", R"({"selected_uri":"b","wallpaper_active":tr)", nothing},
        {"not UTF-8", "{\"selected_uri\":\"b\xff\",\"wallpaper_active\":true}", nothing},
        {"empty file", "", nothing},
        {"top level an array", "[]", nothing},
        {"top level null", "null", nothing},
        {"top level a number", "1e999", nothing},
        {"selection trimmed", R"({"selected_uri":"  c\t"})",
         "index 2 monitor 0 wallpaper 0 upsample 0 fill 0 crops [] durations []"},
        {"unknown selection", R"({"selected_uri":"zzz","monitor_index":1})",
         "index 0 monitor 1 wallpaper 0 upsample 0 fill 0 crops [] durations []"},
        {"selection case differs", R"({"selected_uri":"B"})", nothing},
        {"selection of wrong types", R"({"selected_uri":{"uri":"b"}})", nothing},
        {"number beyond any double", R"({"wallpaper_active":true,"selected_uri":1e400})", nothing},
        {"monitor equal to the count", R"({"monitor_index":2})", nothing},
        {"monitor negative", R"({"monitor_index":-1})", nothing},
        {"monitor as float", R"({"monitor_index":1.0})", nothing},
        {"monitor huge", R"({"monitor_index":99999999999999999999})", nothing},
        {"monitor huge integer", R"({"monitor_index":18446744073709551615})", nothing},
        {"monitor as text", R"({"monitor_index":"1"})", nothing},
        {"switches one by one", R"({"ai_upsample":true,"ai_aspect_fill":false,"wallpaper_active":1})",
         "index 0 monitor 0 wallpaper 0 upsample 1 fill 0 crops [] durations []"},
        {"only good pairs",
         R"({"crop_centers":{"b":{"0":[0.2,0.8],"1":[1,2,3],"2":"x","3":[true,0.5],"7":[1,2]}}})",
         "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [b{0:0.2,0.8 7:1,2 }] "
         "durations []"},
        {"huge but finite pairs kept", R"({"crop_centers":{"b":{"0":[1e308,-1e308]}}})",
         "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [b{0:1e+308,-1e+308 }] "
         "durations []"},
        {"crop centres of wrong types",
         R"({"crop_centers":{"a":[0.5,0.5],"b":{},"c":null,"gone":{"x":[-3,9]}}})",
         "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [gone{x:-3,9 }] durations []"},
        {"crop centres not an object", R"({"crop_centers":[["a",[0.5,0.5]]]})", nothing},
        {"durations: bad values, old single value taken",
         R"({"ai_durations_ms":{"fill":0,"upsample":1.5},"ai_duration_ms":240000})",
         "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [] durations [fill=240000]"},
        {"durations: names exact, single value then ignored",
         R"({"ai_durations_ms":{"Fill":7,"upsample":9,"fill":-5},"ai_duration_ms":240000})",
         "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [] durations [upsample=9]"},
        {"durations too big to hold",
         R"({"ai_durations_ms":{"fill":18446744073709551615},"ai_duration_ms":1e30})", nothing},
        {"durations in file order", R"({"ai_durations_ms":{"upsample":9223372036854775807,"fill":1}})",
         "index 0 monitor 0 wallpaper 0 upsample 0 fill 0 crops [] "
         "durations [upsample=9223372036854775807 fill=1]"},
    };
    // Nesting deep(64) is still read and its monitor_index kept, while deep(65) and beyond lose
    // the whole file.
    const auto deep = [](int depth) {
        return R"({"monitor_index":1,"notes":)" + test::nestedArrays(depth - 1) + "}";
    };
    const std::pair<QByteArray, QString> nestings[] = {
        {deep(64), "index 0 monitor 1 wallpaper 0 upsample 0 fill 0 crops [] durations []"},
        {deep(65), nothing},
        {deep(30000), nothing},
    };
    for (const auto& [file, expected] : nestings) {
        stateFile(file);
        const auto sOwner = loaded();
        EXPECT_EQ(describe(*sOwner, restore(*sOwner)), expected) << file.size();
    }
    // A fresh state per row, so nothing carries over from the previous file.
    for (const auto& row : rows) {
        stateFile(row.file);
        const auto sOwner = loaded();
        auto& s = *sOwner;
        const int index = restore(s);
        EXPECT_EQ(describe(s, index).toStdString(), row.expected.toStdString()) << row.name;
    }
}

TEST_F(StateFileTest, NonFiniteCropCentresAreSkipped) {
    // Our reader refuses numbers beyond a double's range, so these come only from a decoder
    // that maps them to infinity; they must not get in either way.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The tree is built directly and passed to _restoreFrom, bypassing the file reader, so
    // infinities and NaN reach the crop-centre check.
    Json root = Json::object();
    root["crop_centers"]["b"]["0"] = Json::array({inf, 0.5});
    root["crop_centers"]["b"]["1"] = Json::array({0.5, nan});
    root["crop_centers"]["b"]["2"] = Json::array({0.3, 0.4});
    root["crop_centers"]["c"]["0"] = Json::array({-inf, 0.5});
    root["wallpaper_active"] = true;
    const auto sOwner = loaded();
    auto& s = *sOwner;
    const int index = s._restoreFrom(root);
    // Only b's finite pair survives; c loses its one pair and vanishes entirely, while
    // wallpaper_active is still taken.
    EXPECT_EQ(describe(s, index).toStdString(),
              "index 0 monitor 0 wallpaper 1 upsample 0 fill 0 crops [b{2:0.3,0.4 }] durations []");
    // And the state can be written again afterwards.
    restore(s);
    s._saveState();
    EXPECT_EQ(stateFileBytes().toStdString(),
              R"({"selected_uri":"a","crop_centers":{"b":{"2":[0.3,0.4]}},)"
              R"("wallpaper_active":true,"ai_upsample":false,"ai_aspect_fill":false,)"
              R"("monitor_index":0})");
}

TEST_F(StateFileTest, NothingIsWrittenBeforeTheFileWasRead) {
    const QByteArray saved = R"({"selected_uri":"c","crop_centers":{"c":{"0":[0.1,0.9]}}})";
    stateFile(saved);
    const auto sOwner = loaded();
    auto& s = *sOwner;
    s.aiAspectFill = true;
    // Before the file is read, neither this nor an explicit save may touch it, so defaults set in
    // memory never overwrite saved choices.
    s._startWallpaperDaemon(); // saves, as every saving operation does
    s._saveState();
    EXPECT_EQ(stateFileBytes(), saved);

    // The saved selection "c" is the third catalogue entry.
    EXPECT_EQ(restore(s), 2);
    s.selectedIndex = 2;
    s._saveState();
    // Fields absent from the file keep the values set before reading: aiAspectFill stays on,
    // wallpaperActive is on after the daemon start, and the saved crop centre is kept.
    EXPECT_EQ(stateFileBytes(), R"({"selected_uri":"c","crop_centers":{"c":{"0":[0.1,0.9]}},)"
                                R"("ai_duration_ms":180000,"wallpaper_active":true,)"
                                R"("ai_upsample":false,"ai_aspect_fill":true,"monitor_index":0})");
}

TEST_F(StateFileTest, CrashWhileWritingLeavesTheOldFile) {
    const QByteArray saved = R"({"selected_uri":"b","crop_centers":{"b":{"0":[0.1,0.9]}}})";
    stateFile(saved);
    const auto sOwner = loaded();
    auto& s = *sOwner;
    restore(s);
    s.selectedIndex = 0;

    // The child dies in the middle of writing: the file system refuses the bytes past a small
    // limit with SIGXFSZ, whose default action ends the process on the spot.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No core dump, so the killed child leaves no extra file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Sixteen bytes is shorter than the new contents, so the save is cut off part-way.
        const rlimit small{16, 16};
        setrlimit(RLIMIT_FSIZE, &small);
        // Restores the default action in case SIGXFSZ is inherited as ignored; ignored, the write
        // would merely fail and the child would exit normally.
        signal(SIGXFSZ, SIG_DFL);
        // Expected to kill the child; _exit skips destructors and exit handlers it shares with the
        // parent.
        s._saveState();
        _exit(0);
    }
    int how = 0;
    ASSERT_EQ(waitpid(child, &how, 0), child);
    ASSERT_TRUE(WIFSIGNALED(how)) << "the write should have been cut off";
    EXPECT_EQ(WTERMSIG(how), SIGXFSZ);

    // The previous file survives unchanged and still restores: selection b at index 1 with its
    // crop centre.
    EXPECT_EQ(stateFileBytes(), saved);
    const auto nextOwner = loaded();
    auto& next = *nextOwner;
    EXPECT_EQ(restore(next), 1);
    EXPECT_EQ(next.cropCenters.find("b")->find("0")->x(), 0.1);
}

} // namespace
} // namespace vl::test
