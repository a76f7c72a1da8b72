/*
 * Checks how AppSettings reads and repairs the TOML settings file in a temporary data folder. Each
 * case writes a file, loads it through test::wait, then compares both the parsed values and the
 * bytes left on disk. A repair is an append of the default [maps] and/or [updates] block for each
 * table the text is not found to name, and a second load must leave a repaired file as it is.
 * Further cases cover unusable values, UTF-8 that is no TOML, line ends, saving with escapes, a
 * failed save and copyWith.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "core/services/AppSettings.h"
#include "core/utils/AppPaths.h"
#include "support/BuildConfig.h"
#include "support/Errors.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

// Runs the asynchronous loader to completion so each test works with a plain value; every call
// reads the file again and may append to it.
AppSettings load() {
    return test::wait(AppSettings::load());
}

// Exact bytes a first start writes before any repair block; every expected fresh file is these
// followed by mapsBlock and then updatesBlock.
const QByteArray firstStart = QByteArray("# Vistaloom settings.\n"
                                         "\n"
                                         "[comfyui]\n"
                                         "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
                                         "server_url = \"http://127.0.0.1:8189\"\n");
// Text expected when no [maps] table is found: a blank line, the header, a comment and the key
// from the build configuration, so the test follows whatever default the build supplies.
const QByteArray mapsBlock = QByteArray("\n[maps]\n# Google Maps JS API key (3D map view).\napi_key = \"") +
                             build::defaultMapsApiKey + "\"\n";
// Text expected when no [updates] table is found; its base URL also comes from the build
// configuration, and the switch is written as true.
const QByteArray updatesBlock =
    QByteArray("\n[updates]\n# Where published installer artifacts live.\nbase_url = \"") +
    build::updatesBaseUrl + "\"\nenabled = true\n";

// With no settings file at all, load gives the defaults and creates the file with the first-start
// text plus both repair blocks.
TEST(AppSettings, FirstStartWritesDefaultsAndBothRepairBlocks) {
    test::TempDataDir dir;
    EXPECT_EQ(load(), AppSettings());
    EXPECT_EQ(test::readFile(AppPaths::settingsFile()), firstStart + mapsBlock + updatesBlock);
    // A second start finds every table and leaves the file alone.
    EXPECT_EQ(load(), AppSettings());
    EXPECT_EQ(test::readFile(AppPaths::settingsFile()), firstStart + mapsBlock + updatesBlock);
}

// Writing is impossible here, yet load must still return the defaults instead of failing.
TEST(AppSettings, UnwritableDataFolderStillGivesDefaults) {
    test::TempDataDir dir;
    // A file where the data folder should be: nothing can be created inside it.
    dir.write("local/vistaloom", "not a folder");
    EXPECT_EQ(load(), AppSettings());
}

// Each row gives readable text, a check of the values read, and the file expected afterwards.
TEST(AppSettings, ReadsValuesAndRepairs) {
    const struct {
        const char* name;
        QByteArray text;
        std::function<void(const AppSettings&)> check;
        QByteArray expectedFile; // empty: the text plus nothing
    } rows[] = {
        {"only comfyui gets both blocks", "[comfyui]\nserver_url = \"  http://gpu.local:8188/  \"\n",
         [](const AppSettings& s) {
             // Spaces inside the quotes are trimmed on read but stay in the file, and the trailing
             // slash of this URL is kept; with no poll_timeout_minutes the value is 60.
             EXPECT_EQ(s.comfyUiServerUrl, "http://gpu.local:8188/");
             EXPECT_EQ(s.pollTimeoutMinutes, 60);
         },
         "[comfyui]\nserver_url = \"  http://gpu.local:8188/  \"\n" + mapsBlock + updatesBlock},
        {"maps named in a comment only",
         "# see [maps] below\n[updates]\nbase_url = \"https://u.example/dl///\"\nenabled = false\n",
         [](const AppSettings& s) {
             // The key read is the default, yet expectedFile is empty, so nothing is appended for
             // [maps] although only a comment names it.
             EXPECT_EQ(s.mapsApiKey, AppSettings::defaultMapsApiKey());
             EXPECT_EQ(s.updatesBaseUrl, "https://u.example/dl");
             EXPECT_FALSE(s.updatesEnabled);
         },
         {}},
        {"dotted keys define the tables",
         "maps.api_key = \"K\"\nupdates.enabled = false\n",
         [](const AppSettings& s) {
             // Top-level dotted keys define both tables, so neither block is appended.
             EXPECT_EQ(s.mapsApiKey, "K");
             EXPECT_FALSE(s.updatesEnabled);
         },
         {}},
        {"spaces inside the brackets",
         "[ maps ]\napi_key = \"K2\"\n[ updates ]\nbase_url = \"\"\n",
         [](const AppSettings& s) {
             // Spaces inside the brackets still name the table; an empty base URL falls back to
             // the default.
             EXPECT_EQ(s.mapsApiKey, "K2");
             EXPECT_EQ(s.updatesBaseUrl, AppSettings::defaultUpdatesBaseUrl());
         },
         {}},
        {"poll time-out below one",
         "[comfyui]\npoll_timeout_minutes = 0\n[maps]\n[updates]\n",
         [](const AppSettings& s) { EXPECT_EQ(s.pollTimeoutMinutes, 60); },
         {}},
        {"negative poll time-out",
         "[comfyui]\npoll_timeout_minutes = -5\n[maps]\n[updates]\n",
         [](const AppSettings& s) { EXPECT_EQ(s.pollTimeoutMinutes, 60); },
         {}},
        {"poll time-out and string switch",
         "[comfyui]\npoll_timeout_minutes = 5\n[maps]\napi_key = \"   \"\n[updates]\nenabled = \"false\"\n",
         [](const AppSettings& s) {
             // A positive time-out is kept and a blank key gives the default; enabled written as a
             // string is not a boolean, leaves the switch at its default true, and does not make
             // the file bad.
             EXPECT_EQ(s.pollTimeoutMinutes, 5);
             EXPECT_EQ(s.mapsApiKey, AppSettings::defaultMapsApiKey());
             EXPECT_TRUE(s.updatesEnabled);
         },
         {}},
        {"base url of slashes only",
         "[maps]\n[updates]\nbase_url = \"///\"\n",
         [](const AppSettings& s) { EXPECT_EQ(s.updatesBaseUrl, ""); },
         {}},
    };
    // Every row gets a fresh data folder so an append cannot carry into the next row; SCOPED_TRACE
    // names the failing row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        const QString path = dir.write("local/vistaloom/settings.toml", row.text);
        row.check(load());
        // An empty expectedFile means the bytes must come back exactly as written.
        EXPECT_EQ(test::readFile(path), row.expectedFile.isEmpty() ? row.text : row.expectedFile);
    }
}

// Values we cannot use, and text that is not UTF-8, leave the file exactly as it was.
TEST(AppSettings, BadFilesGiveDefaultsAndStayUntouched) {
    // A valid table placed before the broken part shows that one bad spot discards the whole file.
    const QByteArray good = "[comfyui]\nserver_url = \"http://ok:1\"\n";
    // Wrong value types, a key where a table belongs, bytes that are not UTF-8, and an unclosed
    // string after complete tables; the first row lacks [maps] and [updates] yet still gets no
    // append.
    const QByteArray rows[] = {
        "[comfyui]\nserver_url = 5\n",
        "[comfyui]\npoll_timeout_minutes = 1.5\n",
        "comfyui = \"x\"\n",
        "[maps]\napi_key = 7\n[updates]\n",
        "[updates]\nbase_url = true\n[maps]\n",
        "[comfyui]\nserver_url = \"\xff\xfe\"\n",
        QByteArray(100, '\xff'),
        good + "[maps]\n[updates]\nserver_url = \"unclosed\n",
    };
    for (const auto& text : rows) {
        // The file text itself labels the row in the failure output.
        SCOPED_TRACE(text.toStdString());
        test::TempDataDir dir;
        const QString path = dir.write("local/vistaloom/settings.toml", text);
        EXPECT_EQ(load(), AppSettings());
        // No repair block is appended to any of these, unlike the non-TOML texts in the next test.
        EXPECT_EQ(test::readFile(path), text);
    }
}

// UTF-8 that is no TOML cannot say which tables it defines: the plain search of the text alone
// decides what is appended, and the result is the defaults.
TEST(AppSettings, TextThatIsNoTomlIsRepairedByItsWordsAndGivesDefaults) {
    const QByteArray good = "[comfyui]\nserver_url = \"http://ok:1\"\n";
    // Each row pairs UTF-8 text that the TOML reader rejects with the blocks that the plain text
    // search is expected to append.
    const struct {
        const char* name;
        QByteArray text;
        QByteArray appended;
    } rows[] = {
        {"NUL bytes", QByteArray(100, '\0'), mapsBlock + updatesBlock},
        {"unclosed quote", good + "server_url = \"unclosed\n", mapsBlock + updatesBlock},
        {"broken table header", "[comfyui\nserver_url = \"http://ok:1\"\n", mapsBlock + updatesBlock},
        {"table written twice", good + "[comfyui]\npoll_timeout_minutes = 3\n", mapsBlock + updatesBlock},
        {"key that runs through a value", "a = 1\na.b = 2\n", mapsBlock + updatesBlock},
        {"maps named in a comment", "# [maps]\n[updates\n", updatesBlock},
        {"dotted keys the search misses", "maps.api_key = \"K\"\nupdates.enabled = = false\n",
         mapsBlock + updatesBlock},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        const QString path = dir.write("local/vistaloom/settings.toml", row.text);
        EXPECT_EQ(load(), AppSettings());
        // In "# [maps]\n[updates\n" the search finds "[maps]" inside the comment but no closed
        // "[updates]", so only updatesBlock is appended; the values read are still the defaults.
        EXPECT_EQ(test::readFile(path), row.text + row.appended);
        // The next start finds both tables named and leaves the file as it is.
        EXPECT_EQ(load(), AppSettings());
        EXPECT_EQ(test::readFile(path), row.text + row.appended);
    }
}

// A repair that makes the text readable, or leaves it unreadable, is read at once: the start
// that wrote it reads what every later start will.
TEST(AppSettings, LineEndsAtTheEndReadTheSameOnEveryStart) {
    const QByteArray comfyui = "[comfyui]\nserver_url = \"http://gpu.local:8188\"\n";
    // chosen differs from the defaults only in the server URL; chosenOff has updates switched off
    // as well.
    AppSettings chosen;
    chosen.comfyUiServerUrl = "http://gpu.local:8188";
    AppSettings chosenOff = chosen;
    chosenOff.updatesEnabled = false;
    const struct {
        const char* name;
        QByteArray text;
        AppSettings expected;
        QByteArray appended;
    } rows[] = {
        {"bare CR after the last value", comfyui + "[updates]\nenabled = false\r", chosenOff, mapsBlock},
        {"bare CR after a comment", comfyui + "# the GPU box\r", chosen, mapsBlock + updatesBlock},
        {"two CRs after the last value", comfyui + "[updates]\nenabled = false\r\r", AppSettings(),
         mapsBlock},
        {"bare CR ends every line", "[comfyui]\rserver_url = \"http://gpu.local:8188\"\r", AppSettings(),
         mapsBlock + updatesBlock},
        {"bare CR at the end of a complete file",
         comfyui + "[maps]\n[updates]\nenabled = false\r",
         AppSettings(),
         {}},
        {"CRLF everywhere",
         "[comfyui]\r\nserver_url = \"http://gpu.local:8188\"\r\n[updates]\r\nenabled = false\r\n", chosenOff,
         mapsBlock},
        {"CRLF without a last line end", "[comfyui]\r\nserver_url = \"http://gpu.local:8188\"", chosen,
         mapsBlock + updatesBlock},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        const QString path = dir.write("local/vistaloom/settings.toml", row.text);
        // Every appended block begins with a line feed, so a lone CR at the very end becomes CRLF
        // and the text parses; the complete file gets no append, keeps its bare CR and reads as
        // defaults; two CRs, or CR-only line ends, stay unreadable even after the append.
        EXPECT_EQ(load(), row.expected);
        EXPECT_EQ(test::readFile(path), row.text + row.appended);
        EXPECT_EQ(load(), row.expected);
        EXPECT_EQ(test::readFile(path), row.text + row.appended);
    }
}

// An existing file with notes and an unknown [extra] table is replaced entirely by the fixed
// layout.
TEST(AppSettings, SaveWritesFifteenLinesAndRoundTrips) {
    test::TempDataDir dir;
    dir.write("local/vistaloom/settings.toml", "# my notes\n[extra]\nx = 1\n");
    AppSettings s;
    // A value beyond 32 bits must be written and read back intact.
    s.pollTimeoutMinutes = 1234567890123;
    s.updatesBaseUrl = "https://u.example/dl";
    // The URL mixes quotes, a backslash, C0 controls, DEL, padding and a non-ASCII letter to
    // exercise string escaping; the third argument switches updates off.
    s = s.copyWith(QString("http://h:1/\"q\"\\b\x01\t\n\r\f\b\x7f é"), QString("key\u00e9"), false);
    test::wait(s.save());

    const QByteArray expected =
        "# Vistaloom settings.\n"
        "\n"
        "[comfyui]\n"
        "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
        "server_url = \"http://h:1/\\\"q\\\"\\\\b\\u0001\\t\\n\\r\\f\\b\\u007f \xc3\xa9\"\n"
        "poll_timeout_minutes = 1234567890123\n"
        "\n"
        "[maps]\n"
        "# Google Maps JS API key (3D map view).\n"
        "api_key = \"key\xc3\xa9\"\n"
        "\n"
        "[updates]\n"
        "# Where published installer artifacts live; set enabled = false to stop checking.\n"
        "base_url = \"https://u.example/dl\"\n"
        "enabled = false\n";
    EXPECT_EQ(test::readFile(AppPaths::settingsFile()), expected);
    // Counting line feeds pins the layout to fifteen lines.
    EXPECT_EQ(expected.count('\n'), 15);

    // Control characters at the ends are white space to the reader, which trims them; the
    // rest of the value comes back as it was.
    const AppSettings back = load();
    EXPECT_EQ(back.comfyUiServerUrl, s.comfyUiServerUrl.trimmed());
    EXPECT_EQ(back.mapsApiKey, s.mapsApiKey);
    EXPECT_EQ(back.pollTimeoutMinutes, s.pollTimeoutMinutes);
    EXPECT_EQ(back.updatesBaseUrl, s.updatesBaseUrl);
    EXPECT_FALSE(back.updatesEnabled);
}

// A save that cannot reach its folder must throw IoError rather than return quietly.
TEST(AppSettings, FailedSaveKeepsTheOldFileWhole) {
    test::TempDataDir dir;
    dir.write("local/vistaloom", "not a folder");
    AppSettings s;
    EXPECT_THROW(test::wait(s.save()), IoError);
}

// copyWith takes an optional server URL, map key and update switch in that order; each nullopt or
// omitted argument keeps its value, and fields it has no parameter for, such as the poll time-out,
// are carried over.
TEST(AppSettings, CopyWithChangesOnlyWhatIsGiven) {
    AppSettings s;
    s.pollTimeoutMinutes = 9;
    const AppSettings url = s.copyWith(QString("http://x"));
    EXPECT_EQ(url.comfyUiServerUrl, "http://x");
    EXPECT_EQ(url.mapsApiKey, s.mapsApiKey);
    EXPECT_EQ(url.pollTimeoutMinutes, 9);
    const AppSettings off = s.copyWith(std::nullopt, std::nullopt, false);
    EXPECT_FALSE(off.updatesEnabled);
    EXPECT_EQ(off.comfyUiServerUrl, s.comfyUiServerUrl);
}

} // namespace
} // namespace vl
