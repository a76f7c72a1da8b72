#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>

#include "support/ScriptedHttpServer.h"
#include "ui/HomeScreenFixture.h"
#include "ui/config/Theme.h"
#include "ui/screens/SettingsScreen.h"

namespace vl::test {
namespace {

class HomeScreenshots : public HomeScreenFixture {
protected:
    void SetUp() override {
        const char* places[] = {
            "Yosemite Valley",  "Old Faithful, Yellowstone", "Mount Rainier Paradise", "Wellington Harbour",
            "Zugspitze Summit", "Reykjavik Harbour",         "Grand Canyon South Rim", "Lake Tahoe"};
        QByteArray text = "[";
        for (int i = 0; i < 8; ++i) {
            const QString path = QStringLiteral("/cam%1.png").arg(i);
            pictures.route(path.toUtf8(), ScriptedResponse::ok(pngBytes(1280, 720), "image/png"));
            text += (i ? "," : "") + QStringLiteral(R"({"location":"%1","uri":"%2","lat":%3,"lng":%4})")
                                         .arg(QString::fromUtf8(places[i]), pictures.url(path).toString())
                                         .arg(30 + i * 3)
                                         .arg(-120 + i * 20)
                                         .toUtf8();
        }
        assets.write(text + "]");
        makeState({{1920, 1080}, {2560, 1440}});
        init();
        ASSERT_TRUE(runUntil([&] { return state->previewFile.has_value(); }));
    }

    void TearDown() override {
        settings.reset();
        Theme::apply(false);
        HomeScreenFixture::TearDown();
    }

    static void save(QWidget* widget, const QString& name) {
        const QString folder =
            qEnvironmentVariable("VL_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(folder);
        const QString file = folder + "/" + name + ".png";
        ASSERT_TRUE(widget->grab().toImage().save(file));
        std::printf("screenshot: %s\n", qPrintable(file));
    }

    // The bottom bar with every part of its first box showing: the ring, the badge, the error.
    void shootBar(const QString& name, bool dark) {
        Theme::apply(dark);
        state->aiUpsample = true;
        state->aiAspectFill = true;
        show({1100, 720});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        bar().upsampleBox()->set(true, true, 0.5, 2, QStringLiteral("boom"));
        settle();
        save(&bar(), name);
        screen.reset();
    }

    // The settings screen with its message boxes showing.
    void shootSettings(const QString& name, bool dark) {
        Theme::apply(dark);
        state->latestVersion = QStringLiteral("2.0.0");
        state->latestArtifact = QStringLiteral("vistaloom-2.0.0-x64.exe");
        state->updateError = QStringLiteral("The download stopped after 3 MB");
        state->updateStatus = QStringLiteral("Update failed");
        settings = std::make_unique<SettingsScreen>(*state, [] {});
        settings->resize(760, 1500);
        settings->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get()));
        const struct {
            const char* box;
            const char* text;
        } boxes[] = {
            {"testResultBox", "Connected: ComfyUI 0.3.10"},
            {"testErrorBox", "Could not connect to ComfyUI. Check URL and ensure server is running."}};
        for (const auto& b : boxes) {
            auto* box = settings->findChild<QWidget*>(QString::fromLatin1(b.box));
            box->findChildren<QLabel*>().last()->setText(QString::fromLatin1(b.text));
            box->show();
        }
        QTest::qWait(100);
        settle();
        save(settings.get(), name);
        settings.reset();
    }

    void shoot(const QString& name, QSize size, bool dark, bool panel) {
        Theme::apply(dark);
        show(size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        state->setHoveredIndex(2);
        if (panel) {
            screen->openPanel();
        }
        QTest::qWait(300);
        settle();
        save(screen.get(), name);
        screen.reset();
    }

    ScriptedHttpServer pictures;
    std::unique_ptr<SettingsScreen> settings;
};

TEST_F(HomeScreenshots, WideLight) {
    shoot("home-wide-light", {1100, 720}, false, false);
}
TEST_F(HomeScreenshots, WideDark) {
    shoot("home-wide-dark", {1100, 720}, true, false);
}
TEST_F(HomeScreenshots, CompactLight) {
    shoot("home-compact-light", {450, 720}, false, true);
}
TEST_F(HomeScreenshots, CompactDark) {
    shoot("home-compact-dark", {450, 720}, true, true);
}

TEST_F(HomeScreenshots, BottomBarLight) {
    shootBar("bottom-bar-light", false);
}
TEST_F(HomeScreenshots, BottomBarDark) {
    shootBar("bottom-bar-dark", true);
}
TEST_F(HomeScreenshots, SettingsLight) {
    shootSettings("settings-light", false);
}
TEST_F(HomeScreenshots, SettingsDark) {
    shootSettings("settings-dark", true);
}

} // namespace
} // namespace vl::test
