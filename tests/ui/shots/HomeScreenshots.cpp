/*
 * Saves screenshots of the home screen, its bottom bar and the settings screen, in light and dark
 * themes, at wide and compact sizes. SetUp serves eight webcam pictures from a local scripted HTTP
 * server and writes a catalogue naming them. It waits until the state has a preview file, so every
 * shot shows loaded pictures. Each shoot helper applies a theme, shows the widget, waits for
 * exposure, settles, grabs it and resets it. Pictures go to VL_SCREENSHOT_DIR, or to
 * ./screenshots, with focus shots in a focus subfolder. TearDown drops the settings screen and
 * returns to the light theme.
 */
#include <functional>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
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
        // The catalogue JSON is built by hand. Entry i points to /cam{i}.png with latitude 30+3i
        // and longitude -120+20i; for example, i = 2 gives 36 and -80. A comma goes before every
        // entry but the first.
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
        // Without this wait the shots could catch the screen before any picture has arrived.
        ASSERT_TRUE(runUntil([&] { return state->previewFile.has_value(); }));
    }

    // The settings screen was built on *state, so it is destroyed before the base teardown. The
    // light theme is restored because a dark test would otherwise leave it applied.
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
        // The grab is of the widget alone, at its current size, not of the whole screen.
        ASSERT_TRUE(widget->grab().toImage().save(file));
        std::printf("screenshot: %s\n", qPrintable(file));
    }

    // The bottom bar with every part of its first box showing: the ring, the badge, the error.
    void shootBar(const QString& name, bool dark) {
        Theme::apply(dark);
        // Both flags are turned on so the bar's first box is present to be filled in below.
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
        // Made tall enough that one grab holds the whole screen, message boxes included.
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
            // Each box is found by object name; its last label gets the message, and it is shown
            // without running a real connection test.
            auto* box = settings->findChild<QWidget*>(QString::fromLatin1(b.box));
            box->findChildren<QLabel*>().last()->setText(QString::fromLatin1(b.text));
            box->show();
        }
        QTest::qWait(100);
        settle();
        save(settings.get(), name);
        settings.reset();
    }

    // An update found, as a check would leave it, so the banner and the install button show.
    void knowUpdate() {
        state->latestVersion = QStringLiteral("0.2.0");
        state->latestArtifact = QStringLiteral("vistaloom_0.2.0_amd64.deb");
    }

    void shoot(const QString& name, QSize size, bool dark, bool panel,
               const std::function<void()>& then = {}) {
        Theme::apply(dark);
        show(size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        // A hovered card is set before the panel opens, so each shot shows the hover state.
        state->setHoveredIndex(2);
        if (panel) {
            screen->openPanel();
        }
        // The extra step runs after the panel opens and before the 300 ms wait, so what it opens
        // is also settled before the grab.
        if (then) {
            then();
        }
        QTest::qWait(300);
        settle();
        save(screen.get(), name);
        screen.reset();
    }

    // What a Tab stop is called in a file name.
    static QString stopName(const QWidget* w) {
        // The name is lowercased, and each run of other characters becomes one dash. For example,
        // "Open settings" gives "open-settings", and a class name "vl::HomeScreen" gives
        // "vl-homescreen".
        QString name = tabStopName(w);
        if (name.isEmpty()) {
            name = QString::fromLatin1(w->metaObject()->className());
        }
        return name.toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    }

    // Walks the window's Tab chain once from where the focus is and saves, for each stop, the
    // window around it while it has the focus.
    void shootTabStops(QWidget* window, const QString& prefix) {
        // The window is made active so Tab moves focus inside it.
        QApplication::setActiveWindow(window);
        int i = 0;
        tabRound(window, [&](QWidget* stop) {
            QTest::qWait(50);
            settle();
            // The stop's rectangle in window coordinates is grown by 12 px on each side and
            // clipped to the window. For example, a 100x30 stop at (5,5) grows to (-7,-7) 124x54,
            // which clips to (0,0) 117x47.
            const QRect around =
                QRect(stop->mapTo(window, QPoint(0, 0)), stop->size()).adjusted(-12, -12, 12, 12) &
                window->rect();
            const QImage shot = window->grab(around).toImage();
            const QString folder =
                qEnvironmentVariable("VL_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots") + "/focus";
            QDir().mkpath(folder);
            // The index is padded to two digits so files sort in Tab order, for example
            // wide-light-03-open-settings.png.
            const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(folder, prefix)
                                     .arg(i++, 2, 10, QLatin1Char('0'))
                                     .arg(stopName(stop));
            // Doubled in size so the focus mark is easy to see.
            ASSERT_TRUE(shot.scaled(shot.size() * 2).save(file));
            std::printf("screenshot: %s\n", qPrintable(file));
        });
    }

    ScriptedHttpServer pictures;
    std::unique_ptr<SettingsScreen> settings;
};

// Where the keyboard is: every Tab stop of the home screen (wide and compact) and of the
// settings screen, each while it has the focus, pictured twice as large.
TEST_F(HomeScreenshots, FocusMarks) {
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Theme::apply(dark);
        // Any width above 800 is named wide, so 1100 is wide and 450 is compact.
        for (const QSize size : {QSize(1100, 720), QSize(450, 720)}) {
            show(size);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
            QTest::qWait(300);
            shootTabStops(screen.get(),
                          QStringLiteral("%1-%2").arg(size.width() > 800 ? "wide" : "compact", theme));
            screen.reset();
        }
        show({1100, 720});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        screen->openSettings();
        QTest::qWait(300);
        settle();
        shootTabStops(screen.get(), QStringLiteral("settings-%1").arg(theme));
        screen.reset();
    }
}

TEST_F(HomeScreenshots, WideLight) {
    shoot("home-wide-light", {1100, 720}, false, false);
}
TEST_F(HomeScreenshots, WideDark) {
    shoot("home-wide-dark", {1100, 720}, true, false);
}
// The compact shots open the panel; the wide ones leave it closed.
TEST_F(HomeScreenshots, CompactLight) {
    shoot("home-compact-light", {450, 720}, false, true);
}
TEST_F(HomeScreenshots, CompactDark) {
    shoot("home-compact-dark", {450, 720}, true, true);
}
// With the update known, the banner shows at a height of only 500.
TEST_F(HomeScreenshots, CompactBannerLight) {
    knowUpdate();
    shoot("home-compact-banner-light", {450, 500}, false, false);
}

// The settings screen's install question, on the window's smallest width and on a wide one.
TEST_F(HomeScreenshots, InstallQuestion) {
    knowUpdate();
    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(450, 500), QSize(700, 900)}) {
            // The file names are install-question-light-450, install-question-light-700, and the
            // same pair for dark.
            shoot(QStringLiteral("install-question-%1-%2").arg(dark ? "dark" : "light").arg(size.width()),
                  size, dark, false, [&] {
                      screen->openSettings();
                      settle();
                      auto* install = screen->findChild<QPushButton*>(QStringLiteral("updateButton"));
                      ASSERT_NE(install, nullptr);
                      // Clicking the update button brings up the install question that the shot
                      // captures.
                      QTest::mouseClick(install, Qt::LeftButton);
                  });
        }
    }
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
