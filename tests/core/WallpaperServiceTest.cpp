#include "core/services/WallpaperService.h"

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "platform/WallpaperSetter.h"
#include "support/Errors.h"
#include "support/Latch.h"
#include "support/Spawn.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using test::TempDataDir;

// Stands in for the desktop: records what it was handed and what the file held at that moment.
// Told to hold, it answers each call only when released, as a slow desktop tool would.
class RecordingSetter final : public WallpaperSetter {
public:
    QCoro::Task<void> setWallpaper(QString path) override {
        paths << path;
        contents << test::readFile(path);
        if (hold) {
            Latch* answer = held.emplace_back(std::make_unique<Latch>()).get();
            co_await answer->wait();
        }
        if (failure) {
            throw StateError(*failure);
        }
    }
    void releaseAll() {
        for (const auto& answer : held) {
            answer->open();
        }
    }

    QStringList paths;
    QList<QByteArray> contents;
    std::optional<QString> failure;
    bool hold = false;
    std::vector<std::unique_ptr<Latch>> held;
};

class WallpaperServiceTest : public ::testing::Test {
protected:
    void apply(const QString& file) { test::wait(WallpaperService::apply(file)); }

    TempDataDir data;
    RecordingSetter setter;
    WallpaperService::SetterOverride useSetter{setter};
};

// Gives a file the modification time it would have had if written that many seconds ago.
void age(const QString& path, int seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

const QByteArray pngBytes =
    QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");
const QByteArray jpegBytes = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9");

TEST_F(WallpaperServiceTest, AlternatesBetweenTwoNamesAndHandsOverEachCallsPicture) {
    const QList<QByteArray> pictures = {"first", "second", "third"};
    for (int i = 0; i < pictures.size(); ++i) {
        apply(data.write(QStringLiteral("in/%1.jpg").arg(i), pictures[i]));
    }

    ASSERT_EQ(setter.paths.size(), 3);
    EXPECT_NE(setter.paths[0], setter.paths[1]);
    EXPECT_EQ(setter.paths[2], setter.paths[0]);
    QStringList names;
    for (const QString& path : setter.paths) {
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(data.dataDir()).absoluteFilePath());
        names << QFileInfo(path).fileName();
    }
    // The slot lives as long as the process, so which name comes first depends on earlier calls.
    QStringList pair = {names[0], names[1]};
    pair.sort();
    EXPECT_EQ(pair, QStringList({"vistaloom-0.jpg", "vistaloom-1.jpg"}));
    EXPECT_EQ(names[2], names[0]);
    EXPECT_EQ(setter.contents, pictures);
    EXPECT_EQ(test::readFile(setter.paths[1]), "second");
    EXPECT_EQ(test::readFile(data.file("vistaloom.jpg")), "third");
}

TEST_F(WallpaperServiceTest, CopiesTheBytesUnchangedWhateverTheFormat) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"png under a jpg name", pngBytes},
        {"jpeg", jpegBytes},
        {"binary with zero bytes", QByteArray("a\0b\0\xff", 5)},
        {"empty file", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Longer earlier copies must not leave a tail behind.
        const QByteArray stale(4096, 'x');
        data.write("local/vistaloom/vistaloom-0.jpg", stale);
        data.write("local/vistaloom/vistaloom-1.jpg", stale);
        data.write("local/vistaloom/vistaloom.jpg", stale);

        apply(data.write(QStringLiteral("in/picture.png"), c.bytes));

        EXPECT_EQ(test::readFile(setter.paths.last()), c.bytes);
        EXPECT_EQ(test::readFile(data.file("vistaloom.jpg")), c.bytes);
    }
}

TEST_F(WallpaperServiceTest, MissingSourceFailsWithTheFileErrorLeavesTheDesktopAloneAndStillFlips) {
    const QString picture = data.write("in/picture.jpg", jpegBytes);
    apply(picture);
    const QString before = setter.paths.last();

    const QString missing = data.root() + QStringLiteral("/in/missing.jpg");
    try {
        apply(missing);
        FAIL() << "a missing source was applied";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.printed().contains(missing)) << e.what();
        EXPECT_TRUE(e.printed().contains(QStringLiteral("No such file or directory"))) << e.what();
    }
    EXPECT_EQ(setter.paths.size(), 1);

    // The failed call took the other name, so this one is back on the first.
    apply(picture);
    EXPECT_EQ(setter.paths.last(), before);
}

TEST_F(WallpaperServiceTest, FixedCopyThatCannotBeWrittenDoesNotFailTheCall) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDataDir&);
    };
    const Case cases[] = {
        {"read-only file",
         [](const TempDataDir& d) {
             const QString path = d.write("local/vistaloom/vistaloom.jpg", "old");
             QFile::setPermissions(path,
                                   QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
         }},
        // Stays unwritable even for a superuser, who may write a read-only file.
        {"folder in its place", [](const TempDataDir& d) { QDir().mkpath(d.file("vistaloom.jpg")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir fresh;
        c.prepare(fresh);
        const int calls = setter.paths.size();

        apply(fresh.write("in/picture.jpg", jpegBytes));

        ASSERT_EQ(setter.paths.size(), calls + 1);
        EXPECT_EQ(setter.contents.last(), jpegBytes);
    }
}

TEST_F(WallpaperServiceTest, CopyThatCannotBeMadeFailsWithoutCallingTheDesktop) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDataDir&);
    };
    const Case cases[] = {
        {"both copy names taken by folders",
         [](const TempDataDir& d) {
             QDir().mkpath(d.file("vistaloom-0.jpg"));
             QDir().mkpath(d.file("vistaloom-1.jpg"));
         }},
        {"data folder blocked by a file",
         [](const TempDataDir& d) { d.write("local/vistaloom", "not a folder"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir fresh;
        c.prepare(fresh);
        const QString picture = fresh.write("in/picture.jpg", jpegBytes);
        const int calls = setter.paths.size();

        EXPECT_THROW(apply(picture), IoError);
        EXPECT_EQ(setter.paths.size(), calls);
    }
}

TEST_F(WallpaperServiceTest, DesktopRefusalPassesThroughAndTheCopyStays) {
    setter.failure = QStringLiteral("SystemParametersInfoW failed to set wallpaper");
    try {
        apply(data.write("in/picture.jpg", pngBytes));
        FAIL() << "the refusal was swallowed";
    } catch (const StateError& e) {
        EXPECT_EQ(printedForm(e), QStringLiteral("Bad state: SystemParametersInfoW failed to set wallpaper"));
    }
    ASSERT_EQ(setter.paths.size(), 1);
    EXPECT_EQ(test::readFile(setter.paths.last()), pngBytes);
}

// After a restart the desktop still holds the newer of the two copies; handing it that path again
// would change nothing it can see, so the first call of a process takes the other name.
TEST_F(WallpaperServiceTest, FirstCallOfAProcessTakesTheNameWhoseFileIsMissingOrOlder) {
    struct Case {
        const char* name;
        std::optional<int> firstAge; // seconds since "vistaloom-0.jpg" was written; none: missing
        std::optional<int> secondAge;
        std::optional<QString> firstCopy; // none: either name will do
    };
    const Case cases[] = {
        {"the second older", 60, 120, QStringLiteral("vistaloom-1.jpg")},
        {"the first older", 120, 60, QStringLiteral("vistaloom-0.jpg")},
        {"the second missing", 60, std::nullopt, QStringLiteral("vistaloom-1.jpg")},
        {"the first missing", std::nullopt, 60, QStringLiteral("vistaloom-0.jpg")},
        {"both missing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir fresh;
        const std::optional<int> ages[] = {c.firstAge, c.secondAge};
        for (int slot = 0; slot < 2; ++slot) {
            if (ages[slot]) {
                const QString path = fresh.write(QStringLiteral("local/vistaloom/vistaloom-%1.jpg").arg(slot),
                                                 "from the last run");
                age(path, *ages[slot]);
            }
        }
        WallpaperService::forgetSlot();
        const int calls = setter.paths.size();

        apply(fresh.write("in/first.jpg", "first"));
        apply(fresh.write("in/second.jpg", "second"));

        ASSERT_EQ(setter.paths.size(), calls + 2);
        const QString first = QFileInfo(setter.paths[calls]).fileName();
        const QString second = QFileInfo(setter.paths[calls + 1]).fileName();
        if (c.firstCopy) {
            EXPECT_EQ(first.toStdString(), c.firstCopy->toStdString());
        }
        // Within the process the names alternate as always.
        QStringList pair = {first, second};
        pair.sort();
        EXPECT_EQ(pair.join(' ').toStdString(), "vistaloom-0.jpg vistaloom-1.jpg");
        EXPECT_EQ(test::readFile(setter.paths[calls]), "first");
    }
}

// The desktop's tools answer while the event loop turns, so a second call can arrive meanwhile.
// It waits for the first to end: its copies are made only then, and it is the one left.
TEST_F(WallpaperServiceTest, CallsMadeWhileTheDesktopIsBusyWaitTheirTurnInOrder) {
    setter.hold = true;
    const QString first = data.write("in/first.jpg", "first");
    const QString second = data.write("in/second.jpg", "second");
    spawn(WallpaperService::apply(first));
    spawn(WallpaperService::apply(second));
    ASSERT_TRUE(test::runUntil([&] { return setter.held.size() == 1; }));

    EXPECT_EQ(setter.paths.size(), 1);
    EXPECT_EQ(test::readFile(data.file("vistaloom.jpg")), "first");

    setter.releaseAll();
    ASSERT_TRUE(test::runUntil([&] { return setter.held.size() == 2; }));
    setter.releaseAll();
    ASSERT_TRUE(test::waitForSpawned());

    ASSERT_EQ(setter.paths.size(), 2);
    EXPECT_NE(setter.paths[0], setter.paths[1]);
    EXPECT_EQ(setter.contents, QList<QByteArray>({"first", "second"}));
    EXPECT_EQ(test::readFile(setter.paths[1]), "second");
    EXPECT_EQ(test::readFile(data.file("vistaloom.jpg")), "second");
}

} // namespace
} // namespace vl
