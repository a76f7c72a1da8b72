/*
 * Tests how the webcam catalogue is found and read, and how each entry's fields, cache file name,
 * display name and the data folder paths are derived. CatalogueTest writes the packaged asset
 * through ScopedCatalogue and other candidates under the temp dir's cwd folder, then reads them
 * through WebcamService::loadWebcams. Each packaged() call rewrites the asset before the next
 * load. The Webcam tests convert parsed JSON directly, and the last test reads the real catalogue
 * from the build tree.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/models/Webcam.h"
#include "core/services/WebcamService.h"
#include "core/utils/AppPaths.h"
#include "core/utils/PackagedAssets.h"
#include "support/DeepJson.h"
#include "support/ScopedCatalogue.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

// Every load goes through the service's asynchronous loader and waits for its result.
class CatalogueTest : public ::testing::Test {
protected:
    void packaged(const QByteArray& text) { _assets.write(text); }
    // Candidates looked up relative to the working directory go under the temp dir's cwd folder.
    void inCwd(const QString& relative, const QByteArray& text) { _dir.write("cwd/" + relative, text); }
    QList<Webcam> load() { return test::wait(WebcamService::loadWebcams()); }

    test::TempDataDir _dir;
    // Built from _dir, so it must be declared after it: members are initialised in declaration
    // order.
    test::ScopedCatalogue _assets{_dir};
};

TEST_F(CatalogueTest, BothShapesAndEverythingElseEmpty) {
    const QByteArray list =
        R"([{"location":"A","uri":"http://x/a.jpg"},{"location":"B","uri":"http://x/b.jpg"}])";
    // Only a bare array, or an object whose webcams member is an array, yields entries. Malformed
    // text anywhere gives none rather than a partial list, and non-object items are skipped one by
    // one.
    const struct {
        const char* name;
        QByteArray text;
        int expected;
    } rows[] = {
        {"bare array", list, 2},
        {"object with webcams", R"({"other":1,"webcams":)" + list + "}", 2},
        {"webcams is an object", R"({"webcams":{"a":{}}})", 0},
        {"object without webcams", R"({"cams":[]})", 0},
        {"number at top", "42", 0},
        {"blank", " \n\t ", 0},
        {"empty", "", 0},
        {"malformed anywhere", R"([{"uri":"http://x/a.jpg"},{"uri": ])", 0},
        {"non-objects skipped", R"([1,"two",null,[],{"uri":"http://x/c.jpg"}])", 1},
        // Depth counts the list and the entry: 64 levels are read, one more is malformed.
        {"64 deep", R"([{"uri":"http://x/d.jpg","notes":)" + test::nestedArrays(62) + "}]", 1},
        {"65 deep", R"([{"uri":"http://x/d.jpg","notes":)" + test::nestedArrays(63) + "}]", 0},
        {"30,000 deep", R"([{"uri":"http://x/d.jpg"},)" + test::nestedArrays(29999) + "]", 0},
    };
    for (const auto& row : rows) {
        packaged(row.text);
        const auto webcams = load();
        EXPECT_EQ(webcams.size(), row.expected) << row.name;
    }
    // A last load checks that entries keep their catalogue order and fields.
    packaged(list);
    const auto webcams = load();
    ASSERT_EQ(webcams.size(), 2);
    EXPECT_EQ(webcams[1].location, "B");
    EXPECT_EQ(webcams[1].uri, "http://x/b.jpg");
}

TEST_F(CatalogueTest, PackagedAssetWinsEvenWhenEmpty) {
    inCwd("assets/webcams.json", R"([{"uri":"http://x/a.jpg"}])");
    // The empty packaged asset still wins over the cwd candidate, so nothing loads.
    packaged("");
    EXPECT_TRUE(load().isEmpty());
}

TEST_F(CatalogueTest, CandidatesInOrderPassingOverNonUtf8) {
    // No packaged asset: the first candidate holds bytes that are not UTF-8, the second counts.
    inCwd("assets/webcams.json", "[{\"uri\":\"http://x/\xff\xfe.jpg\"}]");
    inCwd("app_assets/assets/webcams.json", R"([{"uri":"http://x/second.jpg"}])");
    const auto webcams = load();
    ASSERT_EQ(webcams.size(), 1);
    // The cache file name is the URI's last segment.
    EXPECT_EQ(webcams[0].fileName(), "second.jpg");
}

TEST(Webcam, MemberConversions) {
    // The range defaults to 2500 and rounds halves away from zero: 2500.5 gives 2501 and -2.5
    // gives -3. Strings are trimmed, hex is accepted with a sign, and a comma decimal or a bool
    // reads as 0. NaN and Infinity fall back to 2500, and 1e30 saturates at the int64 maximum.
    const struct {
        const char* json;
        QString location;
        double lat;
        double lng;
        std::int64_t range;
    } rows[] = {
        {R"({"uri":"u"})", "", 0.0, 0.0, 2500},
        {R"({"location":"  Padded  ","lat":"12.5 ","lng":"3,5"})", "Padded", 12.5, 0.0, 2500},
        {R"({"location":42,"lat":true,"lng":-7})", "42", 0.0, -7.0, 2500},
        {R"({"location":null,"lat":null,"lng":[1]})", "", 0.0, 0.0, 2500},
        {R"({"lat":"-1.5e2","lng":"+.25"})", "", -150.0, 0.25, 2500},
        {R"({"range":3000.4})", "", 0, 0, 3000},
        {R"({"range":"2500.5"})", "", 0, 0, 2501},
        {R"({"range":"-2.5"})", "", 0, 0, -3},
        {R"({"range":"0x10"})", "", 0, 0, 16},
        {R"({"range":" -0x10 "})", "", 0, 0, -16},
        {R"({"range":"NaN"})", "", 0, 0, 2500},
        {R"({"range":"Infinity"})", "", 0, 0, 2500},
        {R"({"range":""})", "", 0, 0, 2500},
        {R"({"range":null})", "", 0, 0, 2500},
        {R"({"range":true})", "", 0, 0, 2500},
        {R"({"range":[3]})", "", 0, 0, 2500},
        {R"({"range":-12})", "", 0, 0, -12},
        {R"({"range":"1e3"})", "", 0, 0, 1000},
        {R"({"range":1e30})", "", 0, 0, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& row : rows) {
        const Webcam w = Webcam::fromJson(Json::parse(row.json));
        EXPECT_EQ(w.location, row.location) << row.json;
        EXPECT_DOUBLE_EQ(w.lat, row.lat) << row.json;
        EXPECT_DOUBLE_EQ(w.lng, row.lng) << row.json;
        EXPECT_EQ(w.range, row.range) << row.json;
    }
    // The double conversion itself keeps NaN and -Infinity, so the fallback to 2500 happens only
    // when the range is converted.
    EXPECT_TRUE(std::isnan(Webcam::_toDouble(Json("NaN"))));
    EXPECT_EQ(Webcam::_toDouble(Json("-Infinity")), -std::numeric_limits<double>::infinity());
}

TEST(Webcam, FileNameAndDisplayName) {
    // The last '/' segment is kept, query and fragment included. It falls back to "webcam.jpg"
    // when empty, "." or "..", when it holds a backslash, colon or control character, or when it
    // names a data folder file in any case, even with a suffix appended.
    const struct {
        const char* uri;
        const char* fileName;
    } rows[] = {
        {"https://cams.example/path/cam1.jpg", "cam1.jpg"},
        {"https://cams.example/path/", "webcam.jpg"},
        {"", "webcam.jpg"},
        {"no-slash.jpg", "no-slash.jpg"},
        {"https://cams.example/latest.jpg?size=large#top", "latest.jpg?size=large#top"},
        {"https://cams.example/a/..", "webcam.jpg"},
        {"https://cams.example/a/.", "webcam.jpg"},
        {"https://cams.example/a\\b.jpg", "webcam.jpg"},
        {"https://cams.example/c:d.jpg", "webcam.jpg"},
        // The data folder's own files and folders, in any letter case, and their side files
        // while being written.
        {"https://cams.example/settings.toml", "webcam.jpg"},
        {"https://cams.example/State.JSON", "webcam.jpg"},
        {"https://cams.example/app.lock", "webcam.jpg"},
        {"https://cams.example/instance.json", "webcam.jpg"},
        {"https://cams.example/vistaloom.jpg", "webcam.jpg"},
        {"https://cams.example/vistaloom-0.jpg", "webcam.jpg"},
        {"https://cams.example/VISTALOOM-1.jpg", "webcam.jpg"},
        {"https://cams.example/vistaloom-cropped.jpg", "webcam.jpg"},
        {"https://cams.example/ai", "webcam.jpg"},
        {"https://cams.example/tile-cache", "webcam.jpg"},
        {"https://cams.example/update", "webcam.jpg"},
        {"https://cams.example/settings.toml.Ab12Cd", "webcam.jpg"},
        {"https://cams.example/state.json.x9QzTk", "webcam.jpg"},
        // Names that only look alike stay.
        {"https://cams.example/my-settings.toml", "my-settings.toml"},
        {"https://cams.example/vistaloom-2.jpg", "vistaloom-2.jpg"},
        {"https://cams.example/ai.jpg", "ai.jpg"},
        // Control characters never go into a file name.
        {"https://cams.example/a\nb.jpg", "webcam.jpg"},
        {"https://cams.example/a\x7f.jpg", "webcam.jpg"},
        {"https://cams.example/a\u0085.jpg", "webcam.jpg"},
    };
    for (const auto& row : rows) {
        Webcam w;
        w.uri = QString::fromUtf8(row.uri);
        EXPECT_EQ(w.fileName(), QString::fromUtf8(row.fileName)) << row.uri;
    }
    // A NUL inside the text, as a catalogue's "\u0000" escape gives it.
    Webcam nul;
    // Built from QChar(0) because a char* literal would end at the NUL.
    nul.uri = QStringLiteral("https://cams.example/a") + QChar(0) + QStringLiteral("b.jpg");
    EXPECT_EQ(nul.fileName(), "webcam.jpg");
    Webcam w;
    w.uri = "http://x/a.jpg";
    // With no location the display name falls back to the URI.
    EXPECT_EQ(w.displayName(), "http://x/a.jpg");
    w.location = "Somewhere";
    EXPECT_EQ(w.displayName(), "Somewhere");
}

TEST(AppPaths, DataDirFromTheEnvironment) {
    {
        test::ScopedEnv local("LOCALAPPDATA", "/tmp/local");
        EXPECT_EQ(AppPaths::dataDir(), "/tmp/local/vistaloom");
        EXPECT_EQ(AppPaths::settingsFile(), "/tmp/local/vistaloom/settings.toml");
    }
    {
        test::ScopedEnv local("LOCALAPPDATA", "");
        EXPECT_EQ(AppPaths::dataDir(), "vistaloom");
    }
    // Unset for the rest of the test, so HOME decides from here on.
    test::ScopedEnv noLocal("LOCALAPPDATA", nullptr);
    {
        test::ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(AppPaths::dataDir(), "/home/u/.local/share/vistaloom");
    }
    test::ScopedEnv noHome("HOME", nullptr);
    // With neither variable set, the HOME-based path keeps an empty prefix.
    EXPECT_EQ(AppPaths::dataDir(), "/.local/share/vistaloom");
}

TEST(PackagedCatalogue, ShipsDistinctFileNames) {
    // The real catalogue from the build tree: every entry has a picture URL and no two share a
    // cache file.
    PackagedAssets::setRoot({});
    const auto webcams = test::wait(WebcamService::loadWebcams());
    ASSERT_GE(webcams.size(), 20);
    QStringList names;
    for (const auto& w : webcams) {
        EXPECT_TRUE(w.uri.startsWith("https://")) << w.uri.toStdString();
        // An entry that fell back to the default name would share its cache file with others.
        EXPECT_NE(w.fileName(), "webcam.jpg");
        names << w.fileName();
    }
    names.removeDuplicates();
    // Any shared name would have been removed as a duplicate, leaving fewer names than entries.
    EXPECT_EQ(names.size(), webcams.size());
}

} // namespace
} // namespace vl
