#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "FakeComfyServer.h"
#include "ai/ComfyUiClients.h"
#include "core/providers/AppState.h"
#include "core/services/WallpaperService.h"
#include "core/utils/AppPaths.h"
#include "platform/WallpaperSetter.h"
#include "support/FakeClock.h"
#include "support/HostilePictures.h"
#include "support/ScopedCatalogue.h"
#include "support/ScriptedHttpServer.h"
#include "support/Spawn.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
using Phase = FakeComfyServer::Phase;

std::string str(const QString& text) {
    return text.toStdString();
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QSize sizeOf(const QString& path) {
    return QImage::fromData(bytesOf(path)).size();
}

class RecordingEvents final : public UsageEvents {
public:
    QCoro::Task<void> pageview() override { co_return; }
    QCoro::Task<void> event(QString name) override {
        names << name;
        co_return;
    }
    QStringList names;
};

class RecordingDesktop final : public WallpaperSetter {
public:
    QCoro::Task<void> setWallpaper(QString path) override {
        pictures << bytesOf(path);
        co_return;
    }
    QList<QByteArray> pictures;
};

// The state with the real AI client against the fake AI server, real picture downloads from a
// loopback server, and the desktop replaced by a recorder.
class AiJobsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("local/vistaloom/settings.toml",
                  "[comfyui]\nserver_url = \"" + fake.baseUrl().toUtf8() + "\"\npoll_timeout_minutes = 5\n");
        QStringList uris;
        for (int i = 0; i < 2; ++i) {
            const QString path = QStringLiteral("/cam%1.jpg").arg(i);
            pictures.route(path.toUtf8(), ScriptedResponse::ok(makePng(1280, 720), "image/png"));
            uris << pictures.url(path).toString();
        }
        assets.writeCams(uris);
    }
    void TearDown() override {
        waitForSpawned();
        state.reset();
    }

    AppState& started(const QByteArray& stateJson) {
        dir.write("local/vistaloom/state.json", stateJson);
        AppCollaborators c;
        c.usageEvents = events;
        c.aiClients = std::make_shared<ComfyUiClients>(clock);
        c.monitors = std::make_shared<FixedMonitors>(QList<QSizeF>{{1920, 1080}});
        state = std::make_unique<AppState>(clock, std::move(c));
        QObject::connect(state.get(), &AppState::changed, state.get(), [this] {
            if (statuses.isEmpty() || statuses.back() != state->status) {
                statuses << state->status;
            }
        });
        wait(state->init());
        return *state;
    }

    // Moves the clock only while a job pauses between two polls of the server, so no timer of
    // the state fires behind the test's back.
    void step() {
        const auto& requests = fake.http().requests();
        if (requests.size() == _seen && !requests.isEmpty() && requests.back().path() == "/queue") {
            clock.advance(2s);
        }
        _seen = requests.size();
    }
    bool drive(const std::function<bool()>& until) {
        return runUntil([&] {
            step();
            return until();
        });
    }
    bool driveToEnd() {
        return drive([] { return spawnedRunning() == 0; });
    }

    // Finished results of a location, as an earlier run would have left them.
    void writeResults(int cam) {
        QDir().mkpath(dir.file("ai"));
        for (const char* variant : {"fill", "upsample"}) {
            QFile f(result(cam, variant));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(makePng(64, 36));
        }
    }
    QString result(int cam, const char* variant) const {
        return dir.file(QStringLiteral("ai/cam%1.jpg-%2-m0.jpg").arg(cam).arg(variant));
    }
    // The statuses from `from` on that speak about AI jobs or the desktop.
    QStringList jobStatuses(qsizetype from = 0) const {
        QStringList out;
        for (const QString& s : statuses.mid(from)) {
            if (s.startsWith("AI ") || s.startsWith("Wallpaper active: ")) {
                out << s;
            }
        }
        return out;
    }

    TempDataDir dir;
    ScopedCatalogue assets{dir};
    FakeClock clock;
    ScriptedHttpServer pictures;
    FakeComfyServer fake;
    RecordingDesktop desktop;
    WallpaperService::SetterOverride useDesktop{desktop};
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::unique_ptr<AppState> state;
    QStringList statuses;

private:
    qsizetype _seen = 0;
};

TEST_F(AiJobsEndToEnd, UpsampleWithoutResultsFillsThenUpsamplesThenSetsTheWallpaper) {
    auto& s = started(R"({"ai_aspect_fill": true, "ai_upsample": true, "wallpaper_active": true})");
    ASSERT_TRUE(s.aiJobs.contains("0:AiVariant.fill:0"));
    // Asking again for a key that runs starts nothing and reports nothing.
    s._kickoffVariant();
    s._startNode(s.webcams.at(0), AiVariant::fill);
    EXPECT_EQ(s.aiJobs.size(), 1u);
    ASSERT_TRUE(driveToEnd());

    EXPECT_EQ(events->names, QStringList({"ai_fill", "ai_upsample"}));
    EXPECT_EQ(sizeOf(result(0, "fill")), QSize(1280, 720));
    EXPECT_EQ(sizeOf(result(0, "upsample")), QSize(3840, 2160));
    ASSERT_EQ(fake.prompts.size(), 2);
    EXPECT_EQ(jobStatuses(),
              QStringList({"AI fill ready, upsample starting: Cam 0", "Wallpaper active: Cam 0"}));
    EXPECT_EQ(str(s.status), "Wallpaper active: Cam 0");
    EXPECT_EQ(str(s.previewFile.value_or("none")), str(result(0, "upsample")));
    ASSERT_FALSE(desktop.pictures.isEmpty());
    EXPECT_EQ(desktop.pictures.back(), bytesOf(result(0, "upsample")));
    ASSERT_TRUE(s.nextRefreshAt);
    EXPECT_EQ(clock.now().msecsTo(*s.nextRefreshAt), 120000);
    EXPECT_TRUE(s.aiJobs.empty());
    EXPECT_TRUE(s.aiErrors.empty());
    // The server answered at once, which is no duration worth learning from.
    EXPECT_TRUE(s.aiDurations.empty());
}

TEST_F(AiJobsEndToEnd, SelectionChangeWhileTheFillRunsShowsNothingOfTheOldLocation) {
    fake.setPhases({Phase::pending(1), Phase::completed()});
    // The other location has its results already, so selecting it starts no job of its own.
    writeResults(1);
    auto& s = started(R"({"ai_aspect_fill": true, "ai_upsample": true, "wallpaper_active": true})");
    ASSERT_TRUE(runUntil([&] { return fake.http().count("/queue") == 1; }));
    // The selection's preview refresh and its apply end in either order, and the last status
    // stays. With the start-up's warming through, the preview reuses that fresh picture at once
    // and so ends first.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(dir.file("cam1.jpg")); }));
    // As a refresh step leaves it that started this job: the job's end arms the next one.
    s.refreshTimer.reset();
    s.nextRefreshAt.reset();
    s.select(1);
    ASSERT_TRUE(runUntil([&] { return !desktop.pictures.isEmpty(); }));
    EXPECT_EQ(desktop.pictures.back(), bytesOf(result(1, "upsample")));
    const qsizetype mark = statuses.size();
    ASSERT_TRUE(driveToEnd());

    EXPECT_EQ(events->names, QStringList({"ai_fill", "ai_upsample"}));
    EXPECT_EQ(sizeOf(result(0, "upsample")), QSize(3840, 2160));
    EXPECT_TRUE(jobStatuses(mark).filter("Cam 0").isEmpty());
    EXPECT_EQ(str(s.status), "Wallpaper active: Cam 1");
    EXPECT_EQ(str(s.previewFile.value_or("none")), str(result(1, "upsample")));
    EXPECT_EQ(desktop.pictures.size(), 1);
    // The old location's jobs ended in wallpaper mode, so the countdown runs again.
    EXPECT_TRUE(s.nextRefreshAt);
}

TEST_F(AiJobsEndToEnd, FailureOfALocationNoLongerSelectedIsKeptUnderItsKey) {
    fake.setPhases({Phase::pending(1), Phase::failed()});
    writeResults(1);
    auto& s = started(R"({"ai_aspect_fill": true})");
    ASSERT_TRUE(runUntil([&] { return fake.http().count("/queue") == 1; }));
    s.select(1);
    ASSERT_TRUE(runUntil([&] { return s.status == "Preview updated: Cam 1"; }));
    ASSERT_TRUE(driveToEnd());

    const QString* error = s.aiErrors.find("0:AiVariant.fill:0");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("Bad state: ")) << str(*error);
    EXPECT_EQ(str(s.status), "Preview updated: Cam 1");
    EXPECT_FALSE(s.aspectFillError());
    EXPECT_FALSE(QFile::exists(result(0, "fill")));
    EXPECT_EQ(events->names, QStringList({"ai_fill"}));
}

TEST_F(AiJobsEndToEnd, RefreshWaitsForARunningJobAndRetriesAfterItFailed) {
    fake.setPhases({Phase::pending(1), Phase::failed()});
    auto& s = started(R"({"ai_aspect_fill": true, "wallpaper_active": true})");
    ASSERT_TRUE(runUntil([&] { return fake.http().count("/queue") == 1; }));
    wait(s._tick());
    ASSERT_TRUE(s.nextRefreshAt);
    EXPECT_EQ(clock.now().msecsTo(*s.nextRefreshAt), 60000);
    EXPECT_EQ(s.aiJobs.size(), 1u);
    ASSERT_TRUE(driveToEnd());

    EXPECT_TRUE(s.status.startsWith("AI fill failed: Bad state: ")) << str(s.status);
    EXPECT_EQ(s.aspectFillError(), s.status.mid(QStringLiteral("AI fill failed: ").size()));
    ASSERT_TRUE(s.nextRefreshAt);
    EXPECT_EQ(clock.now().msecsTo(*s.nextRefreshAt), 120000);
    EXPECT_TRUE(desktop.pictures.isEmpty());
}

// A result that cannot be a wallpaper fails its job with the reason, is stored under no name
// and never reaches the desktop, for either job.
TEST_F(AiJobsEndToEnd, AResultThatIsNoUsablePictureFailsTheJob) {
    const struct {
        const char* name;
        QByteArray stateJson;
        const char* variant;
        QByteArray answer;
        QString status;
    } rows[] = {
        {"fill answered with HTML", R"({"ai_aspect_fill": true, "wallpaper_active": true})", "fill",
         "<!DOCTYPE html><html><body>Internal error</body></html>",
         "AI fill failed: the result is not a picture"},
        {"upsample answered with 60000 x 60000",
         R"({"ai_aspect_fill": true, "ai_upsample": true, "wallpaper_active": true})", "upsample",
         jpegDeclaring(60000, 60000),
         "AI upsample failed: the picture is 60000 x 60000 pixels, more than 100 million"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (QByteArray(row.variant) == "upsample") {
            QDir().mkpath(dir.file("ai"));
            dir.write("local/vistaloom/ai/cam0.jpg-fill-m0.jpg", makePng(64, 36));
        }
        fake.viewAnswer = ScriptedResponse::ok(row.answer);
        auto& s = started(row.stateJson);
        ASSERT_TRUE(driveToEnd());
        EXPECT_EQ(str(s.status), str(row.status));
        EXPECT_FALSE(QFile::exists(result(0, row.variant)));
        EXPECT_TRUE(desktop.pictures.isEmpty());
        waitForSpawned();
        state.reset();
        QFile::remove(result(0, "fill"));
    }
}

} // namespace
} // namespace vl::test
