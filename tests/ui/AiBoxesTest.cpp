/*
 * Drives the AI aspect-fill check box through the real ComfyUI client against a fake server, with
 * the clock moved by hand. Setup points the settings at the fake server and serves one camera
 * picture. drive() then advances the clock only while a job waits between queue polls, until the
 * bar shows the expected ring, badge or error.
 */
#include "ai/ComfyUiClients.h"
#include "ai/FakeComfyServer.h"
#include "support/ScriptedHttpServer.h"
#include "ui/HomeScreenFixture.h"

namespace vl::test {
namespace {

using Phase = FakeComfyServer::Phase;

// The AI check boxes with the real AI client against the fake AI server.
class AiBoxes : public HomeScreenFixture {
protected:
    // The settings file names the fake server and a 5-minute poll limit. The only camera is a
    // 1280x720 PNG from a second local server.
    void SetUp() override {
        dir.write("local/vistaloom/settings.toml",
                  "[comfyui]\nserver_url = \"" + fake.baseUrl().toUtf8() + "\"\npoll_timeout_minutes = 5\n");
        pictures.route("/cam0.png", ScriptedResponse::ok(makePng(1280, 720), "image/png"));
        assets.writeCams({pictures.url(QStringLiteral("/cam0.png")).toString()});
        collaborators.aiClients = std::make_shared<ComfyUiClients>(clock);
    }

    // Moves the clock only while a job waits between two polls.
    bool drive(const std::function<bool()>& until) {
        // The clock moves 2 s only when no request arrived since the last step and the newest one
        // was a queue poll. That way the next poll becomes due without skipping over work in
        // progress. For example, two steps that both end on "/queue" with the same count move the
        // clock once.
        return runUntil([&] {
            const auto& requests = fake.http().requests();
            if (requests.size() == _seen && !requests.isEmpty() && requests.back().path() == "/queue") {
                clock.advance(std::chrono::seconds(2));
            }
            _seen = requests.size();
            settle();
            return until();
        });
    }

    FakeComfyServer fake;
    ScriptedHttpServer pictures;
    qsizetype _seen = 0;
};

TEST_F(AiBoxes, FillBoxShowsQueueRingAndError) {
    // Two pending phases, each with queue position 2, followed by a failure.
    fake.setPhases({Phase::pending(2), Phase::pending(2), Phase::failed()});
    makeState();
    init();
    show();
    HomeBottomBar::Checkbox* fill = bar().aspectFillBox();
    HomeBottomBar::Checkbox* upsample = bar().upsampleBox();
    QTest::mouseClick(fill->box(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(fill->box()->isChecked());
    // Moves the clock 5 s once the fill job has been started.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(drive([&] { return fill->badge()->isVisible(); }));
    EXPECT_EQ(str(fill->badge()->text()), "2");
    EXPECT_TRUE(fill->ring()->isVisible());
    EXPECT_FALSE(upsample->ring()->isVisible());
    ASSERT_TRUE(drive([&] { return fill->errorIcon()->isVisible(); }));
    EXPECT_FALSE(fill->ring()->isVisible());
    EXPECT_FALSE(fill->badge()->isVisible());
    // The icon's tooltip is the state's own error text for the fill job.
    EXPECT_EQ(fill->errorIcon()->toolTip(), *state->aspectFillError());
    // Unticked, the error icon hides.
    QTest::mouseClick(fill->box(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(fill->errorIcon()->isVisible());
    waitForSpawned();
}

} // namespace
} // namespace vl::test
