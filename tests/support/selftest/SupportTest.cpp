/*
 * Self-tests for the support code: the printed forms of the error types and their duration text,
 * the compact JSON writer and reader with their 64-level nesting bound and number range, and
 * atomic file replacement. Every atomic-file case runs once for each AtName mode. Each one checks
 * that a failed or uncommitted write leaves the old content whole and leaves no other file beside
 * the target. The short-write case runs a separate probe program under prlimit, so a file size
 * limit makes the write come back short in that process only.
 */
#include <cmath>
#include <limits>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/DeepJson.h"

#include "support/AtomicFile.h"
#include "support/Errors.h"
#include "support/JsonWriter.h"
#include "support/Spawn.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

TEST(Errors, PrintedForms) {
    EXPECT_EQ(StateError("Failed to download x").printed(), "Bad state: Failed to download x");
    // Sixty minutes prints as h:mm:ss with six fractional digits, giving 1:00:00.000000, and the
    // hour field is not padded.
    EXPECT_EQ(TimeoutError(60min, "ComfyUI generation timed out").printed(),
              "TimeoutException after 1:00:00.000000: ComfyUI generation timed out");
    EXPECT_EQ(FormatError("CropService.cropFile: undecodable image").printed(),
              "FormatException: CropService.cropFile: undecodable image");
    // An exception that is not one of the program's own types is expected to print as its what()
    // text alone, with no prefix.
    const std::runtime_error foreign("plain");
    EXPECT_EQ(printedForm(foreign), "plain");
    const StateError own("m");
    EXPECT_EQ(printedForm(own), "Bad state: m");
}

TEST(Errors, DurationTable) {
    const struct {
        std::chrono::microseconds d;
        const char* text;
    } rows[] = {
        {0us, "0:00:00.000000"},
        {30s, "0:00:30.000000"},
        {1500ms, "0:00:01.500000"},
        {61min + 1s + 7us, "1:01:01.000007"},
        {std::chrono::hours(100000), "100000:00:00.000000"},
        {-2s, "-0:00:02.000000"},
    };
    // Each row turns microseconds into h:mm:ss.ffffff. For example, 61 min + 1 s + 7 us gives
    // 1:01:01.000007. Hours grow past two digits without limit (100000), and a negative duration
    // gets one minus sign in front of the whole text.
    for (const auto& row : rows) {
        EXPECT_EQ(formatDuration(row.d), row.text);
    }
}

TEST(JsonWriter, CompactOrderedAndNumbersAsWritten) {
    // The expected text lists z before a, so keys are written in insertion order and not sorted.
    Json j = Json::object();
    j["z"] = 1;
    j["a"] = Json::array({0.5, 1.0, -3, 1e21, 1e20, 1e-7, 0.000001, 123.456, 0.0});
    j["s"] = "quote\" back\\ nl\n tab\t ctl\x01 del\x7f é";
    j["n"] = nullptr;
    j["b"] = false;
    EXPECT_EQ(writeJson(j),
              QByteArray(R"({"z":1,"a":[0.5,1.0,-3,1e+21,100000000000000000000.0,1e-7,0.000001,123.456,0.0],)"
                         R"("s":"quote\" back\\ nl\n tab\t ctl\u0001 del)"
                         "\x7f"
                         R"( é","n":null,"b":false})"));
    // NaN has no JSON form, so writing it must throw rather than produce text.
    EXPECT_THROW(writeJson(Json(std::numeric_limits<double>::quiet_NaN())), FormatError);
    // parseJson reports bad input as a discarded value instead of throwing; decodeJson below is
    // the throwing form.
    EXPECT_TRUE(parseJson("{nope").is_discarded());
}

TEST(JsonWriter, NestingDeeperThan64IsAFormatError) {
    struct Row {
        const char* name;
        QByteArray text;
        bool read;
    };
    // The object inside counts as one level, so 63 arrays around it make 64 levels and 64 arrays
    // make 65.
    const Row rows[] = {
        {"64 deep", test::nestedArrays(63, R"({"a":1})"), true},
        {"65 deep", test::nestedArrays(64, R"({"a":1})"), false},
        {"30,000 deep", test::nestedArrays(30000), false},
        {"brackets inside strings do not count", test::nestedArrays(60, R"("[[[[[[[[\"{{{{{{{{")"), true},
        {"number beyond a double", "[1e400]", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The two reader forms must agree: parseJson succeeds exactly where decodeJson does not
        // throw. Readable rows must also come back byte for byte through writeJson.
        EXPECT_EQ(!parseJson(row.text).is_discarded(), row.read);
        if (row.read) {
            EXPECT_EQ(writeJson(decodeJson(row.text)), row.text);
        } else {
            EXPECT_THROW(decodeJson(row.text), FormatError);
        }
    }
    // Each kind of refusal has its own message: the 30,000-level text gets the nesting one and
    // 1e400 gets the range one.
    try {
        decodeJson(test::nestedArrays(30000));
    } catch (const FormatError& e) {
        EXPECT_EQ(e.printed(), "FormatException: JSON nested deeper than 64 levels");
    }
    try {
        decodeJson("[1e400]");
    } catch (const FormatError& e) {
        EXPECT_EQ(e.printed(), "FormatException: JSON number out of range");
    }
    // Our writer keeps the same bound for values built in memory.
    Json deep = 1;
    // 65 arrays around a scalar make 65 levels, one too many, while deep[0] has 64 and must be
    // written.
    for (int i = 0; i < 65; ++i) {
        deep = Json::array({std::move(deep)});
    }
    EXPECT_THROW(writeJson(deep), FormatError);
    EXPECT_NO_THROW(writeJson(deep[0]));
}

// Both ways of treating what the name holds write alike into a plain file and fail alike.
const AtName bothWays[] = {AtName::FollowLink, AtName::Replace};

TEST(AtomicFile, ReplacesWholeAndKeepsOldOnFailure) {
    // Set when a plain open still succeeds in the read-only folder; the whole test is then skipped
    // after both modes have run.
    bool permissionsIgnored = false;
    for (const AtName atName : bothWays) {
        SCOPED_TRACE(atName == AtName::Replace ? "replacing the name" : "following a link");
        test::TempDataDir dir;
        const QString path = dir.root() + "/sub/f.txt";
        writeFileAtomic(path, "first", atName);
        writeFileAtomic(path, "second", atName);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "second");
        f.close();

        // A folder we may not write to: the write fails with the file system's text and the old
        // content stays whole.
        QFile::setPermissions(dir.root() + "/sub", QFile::ReadOwner | QFile::ExeOwner);
        // The permission is probed first, because if the denial does not hold the failure case
        // cannot be tested in this mode.
        if (QFile(dir.root() + "/sub/probe").open(QIODevice::WriteOnly)) {
            permissionsIgnored = true;
            continue;
        }
        EXPECT_THROW(writeFileAtomic(path, "third", atName), IoError);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "second");
        // Write access is restored before the folder goes out of scope, so a read-only sub folder
        // does not block its removal.
        QFile::setPermissions(dir.root() + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (permissionsIgnored) {
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    }
}

// A write that comes back short (a full disk; here a file size limit) is a failure with the
// system's text, and the old file stays byte for byte, however the data was handed over.
TEST(AtomicFile, AShortWriteKeepsTheOldFile) {
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty()) {
        GTEST_SKIP() << "prlimit (util-linux) is missing";
    }
    struct Row {
        int limit;
        int bytes;
        int chunks;
        bool fits;
    };
    for (const AtName atName : bothWays) {
        // Each row gives the size limit, the bytes the probe writes, the chunks it hands them over
        // in, and whether they fit. For example, 100 bytes under a limit of 100 fit exactly, 200
        // do not, and 65536 bytes in 4 chunks cross the 20000 limit part way through.
        for (const Row& row :
             {Row{100, 200, 1, false}, Row{20000, 65536, 4, false}, Row{4096, 8192, 1, false},
              Row{100, 100, 1, true}, Row{20000, 16384, 4, true}}) {
            SCOPED_TRACE(testing::Message()
                         << row.bytes << " bytes in " << row.chunks << ", limit " << row.limit
                         << (atName == AtName::Replace ? ", replacing the name" : ""));
            test::TempDataDir dir;
            const QString path = dir.root() + "/state.json";
            const QByteArray old = "{\"wallpaper_active\":true,\"monitor_index\":0}";
            writeFileAtomic(path, old);

            // prlimit applies the size limit to the probe alone, so this process keeps writing
            // freely. The probe prints "ok" or the error text, and is expected to exit 0 either
            // way.
            QProcess probe;
            QStringList arguments = {QStringLiteral("--fsize=%1").arg(row.limit),
                                     QStringLiteral(VL_ATOMIC_WRITE_PROBE), path, QString::number(row.bytes),
                                     QString::number(row.chunks)};
            if (atName == AtName::Replace) {
                arguments << QStringLiteral("replace");
            }
            probe.start(prlimit, arguments);
            ASSERT_TRUE(probe.waitForFinished(60000));
            const std::string out = probe.readAllStandardOutput().trimmed().toStdString();
            ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << out;
            ASSERT_EQ(probe.exitCode(), 0) << out;
            if (row.fits) {
                EXPECT_EQ(out, "ok");
                EXPECT_EQ(test::readFile(path), QByteArray(row.bytes, 'n'));
            } else {
                // After "Cannot write <path>: " comes the system's own text for a write past the
                // file size limit.
                EXPECT_EQ(out, ("Cannot write " + path + ": File too large").toStdString());
                EXPECT_EQ(test::readFile(path), old);
            }
            // Only the target remains, so the temporary file of a failed or finished write must be
            // gone.
            EXPECT_EQ(QDir(dir.root()).entryList(QDir::Files), QStringList{"state.json"});
        }
    }
}

TEST(AtomicFile, UncommittedWriterLeavesTargetAlone) {
    for (const AtName atName : bothWays) {
        test::TempDataDir dir;
        const QString path = dir.root() + "/f.bin";
        writeFileAtomic(path, "old");
        {
            // The writer leaves scope without being committed, so "partial" must not reach f.bin
            // and its temporary file must not stay behind.
            AtomicFileWriter w(path, std::nullopt, atName);
            w.write("partial");
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "old");
        EXPECT_EQ(QDir(dir.root()).entryList(QDir::Files), QStringList{"f.bin"});
    }
}

} // namespace
} // namespace vl
