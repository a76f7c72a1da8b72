/*
 * Drives the settings screen through a UI fixture with a fake update site, a fake server on
 * loopback and a fake clock. It checks the stored values on display, connection tests, saving with
 * normalisation, the timed notice, closing, the install question and update checks. Each test
 * writes or accepts a settings file, calls start() to build the app state, then opens the screen.
 * Table rows call startOver() between rows. runUntil pumps events until its condition holds, and
 * time moves only when the test advances the clock.
 */
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "FakeComfyServer.h"
#include "FakeUpdateSite.h"
#include "support/BuildConfig.h"
#include "system/StartupService.h"
#include "system/SystemCollaborators.h"
#include "system/UpdateServiceFactory.h"
#include "ui/UiFixture.h"
#include "ui/screens/SettingsScreen.h"
#include "ui/widgets/ConfirmOverlay.h"

namespace vl::test {
namespace {

// The exact text of the red box, shared by the empty-field row and the unreachable-address row.
const char* const connectionFailed = "Could not connect to ComfyUI. Check URL and ensure server is running.";
// Used as an address where nothing answers, as the "nobody listens" row relies on.
constexpr auto unreachable = "http://127.0.0.1:9";

class SettingsScreenTest : public UiFixture {
protected:
    // Settings as the file holds them before start-up; updates on the fake site, checking off
    // unless asked, so nothing runs behind the test's back.
    void settingsFile(const QString& serverUrl, const QString& key, bool updatesEnabled = false) {
        // Strings are quoted and the boolean is written bare. base_url points every update check
        // at the fake site.
        const QString text = QStringLiteral("[comfyui]\nserver_url = \"%1\"\n[maps]\napi_key = \"%2\"\n"
                                            "[updates]\nbase_url = \"%3\"\nenabled = %4\n")
                                 .arg(serverUrl, key, site.baseUrl(), updatesEnabled ? "true" : "false");
        dir.write(QStringLiteral("local/vistaloom/settings.toml"), text.toUtf8());
    }

    // The running build is 0.1.7, so this manifest offers a newer version with one artifact.
    static constexpr const char* offeredManifest =
        R"({"latest":"0.2.0","artifacts":{"linux":"vistaloom_0.2.0_amd64.deb"}})";

    // A default file is written only when none exists, so a test that wrote its own file keeps it.
    // The collaborators are set before makeState() and init() run.
    AppState& start() {
        if (!QFile::exists(dir.file(QStringLiteral("settings.toml")))) {
            settingsFile(QStringLiteral("http://127.0.0.1:8189"), QStringLiteral("STOREDKEY"));
        }
        catalogue(1);
        collaborators.runAtLogin = std::make_shared<StartupRunAtLogin>(startup);
        collaborators.updateCheckers = std::make_shared<UpdateServiceFactory>(clock);
        makeState();
        init();
        return *state;
    }

    // The site offers version 0.2.0. With `installerStalls`, its installer sends its head and then
    // nothing, so an install stays under way.
    void offerAnUpdate(bool installerStalls = false) {
        site.manifest(QByteArray(offeredManifest));
        if (installerStalls) {
            ScriptedResponse stalled = ScriptedResponse::ok("installer");
            // Zero body bytes after the head, so the download hangs until the test drops the
            // connection.
            stalled.stallAfter = 0;
            site.file("vistaloom_0.2.0_amd64.deb", stalled);
        }
    }

    // "Check now", until the screen shows the offer's "Update" button.
    bool checkAndSeeTheOffer() {
        click("checkNowButton");
        // True once the "Update" button becomes visible, i.e. the check finished and found the
        // offer.
        return runUntil([&] { return shown("updateButton"); });
    }

    // Ends the screen and the state, for a table's next row.
    void startOver() {
        // Order: the screen goes first, then the state is disposed and spawned work is waited for,
        // then the state is freed. closes restarts at zero for the next row.
        screen.reset();
        state->dispose();
        waitForSpawned();
        state.reset();
        closes = 0;
    }

    SettingsScreen& open() {
        // The close callback only counts, so tests can tell how many times the screen asked to
        // close.
        screen = std::make_unique<SettingsScreen>(*state, [this] { ++closes; });
        screen->resize(800, 1000);
        screen->show();
        // The window must be active, or the key clicks below would not reach the screen's focus
        // widget.
        QApplication::setActiveWindow(screen.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        return *screen;
    }

    template <typename T>
    T* get(const char* name) {
        // A missing widget records a failure naming it; the caller still gets the null pointer.
        T* w = screen->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* urlField() { return get<QLineEdit>("serverUrlField"); }
    QLineEdit* keyField() { return get<QLineEdit>("mapsKeyField"); }
    void click(const char* name) { QTest::mouseClick(get<QAbstractButton>(name), Qt::LeftButton); }
    void type(QLineEdit* field, const QString& text) {
        // Select-all plus Backspace empties the field first, so the typed text replaces the old
        // value. An empty string just leaves the field empty.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    bool shown(const char* name) { return get<QWidget>(name)->isVisibleTo(screen.get()); }
    QString text(const char* name) { return get<QLabel>(name)->text(); }
    QLabel* notice() {
        // Only a direct child named this counts. A null result is how tests see that the notice is
        // gone.
        return screen->findChild<QLabel*>(QStringLiteral("transientNotice"), Qt::FindDirectChildrenOnly);
    }
    QString storedSettings() {
        return QString::fromUtf8(readFile(dir.file(QStringLiteral("settings.toml"))));
    }
    // The label inside a message box.
    QLabel* boxText(const char* box) { return get<QWidget>(box)->findChildren<QLabel*>().last(); }
    void press(Qt::Key key) { pressIn(screen.get(), key); }

    FakeUpdateSite site;
    // Points the config home into the test folder, so the run-at-login entry lands under
    // config/autostart there.
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.root() + QStringLiteral("/config")).toUtf8()};
    StartupService startup{systemLoginItem(), QStringLiteral("/opt/vistaloom/vistaloom")};
    std::unique_ptr<SettingsScreen> screen;
    int closes = 0;
};

// The key field is masked and has no placeholder, while the URL field's placeholder is the default
// address. Focus starts on the screen itself, not on a field.
TEST_F(SettingsScreenTest, ShowsTheStoredValuesAndTheBuild) {
    start();
    open();
    EXPECT_EQ(str(urlField()->text()), "http://127.0.0.1:8189");
    EXPECT_EQ(str(keyField()->text()), "STOREDKEY");
    EXPECT_EQ(keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(str(urlField()->placeholderText()), "http://127.0.0.1:8189");
    EXPECT_TRUE(keyField()->placeholderText().isEmpty());
    EXPECT_EQ(str(text("currentVersion")), "0.1.7");
    // The label must match both the literal and the build constant, so changing the version means
    // changing this test too.
    EXPECT_EQ(str(text("currentVersion")), build::appVersion);
    EXPECT_EQ(str(text("lastChecked")), "Never");
    EXPECT_EQ(str(text("updatesDescription")),
              "Looks for a newer published build at " + str(site.baseUrl()) +
                  " (updates.json first, then the artifact links on the page).");
    EXPECT_FALSE(shown("updateButton"));
    EXPECT_FALSE(shown("testResultBox"));
    EXPECT_FALSE(shown("testErrorBox"));
    EXPECT_FALSE(get<QAbstractButton>("runAtStartupSwitch")->isChecked());
    EXPECT_FALSE(get<QAbstractButton>("updatesSwitch")->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), screen.get());
}

// The test uses the field's text, not the stored setting. Surrounding spaces and a trailing slash
// are dropped, so "  <base>/ " reaches the server. The device name loses everything from " : " on
// and keeps its markup as plain text.
TEST_F(SettingsScreenTest, TestsTheConnectionOnTheTypedText) {
    FakeComfyServer comfy;
    comfy.systemStats = Json{{"system", {{"comfyui_version", "0.3.10"}}},
                             {"devices", Json::array({{{"name", "<b>RTX</b> 4090 : cudaMallocAsync"}}})}};
    struct Row {
        const char* name;
        QString typed;
        std::optional<std::string> ok;
        int statsRequests;
    };
    const QList<Row> rows = {
        {"empty field", QStringLiteral("   "), std::nullopt, 0},
        {"server answers", "  " + comfy.baseUrl() + "/ ", "Connected (v0.3.10 - <b>RTX</b> 4090)", 1},
        {"nobody listens", QString::fromLatin1(unreachable), std::nullopt, 0},
    };
    start();
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = comfy.http().count("/system_stats");
        type(urlField(), row.typed);
        click("testConnectionButton");
        // A field that is blank after trimming fails at once without a request, so its row expects
        // zero stats requests.
        if (row.typed.trimmed().isEmpty()) {
            // Nothing to ask: the answer is there at once.
            EXPECT_TRUE(shown("testErrorBox"));
        } else {
            // Until the answer: the button waits and no box shows.
            EXPECT_EQ(str(get<QPushButton>("testConnectionButton")->text()), "Testing\u2026");
            EXPECT_FALSE(get<QPushButton>("testConnectionButton")->isEnabled());
            EXPECT_FALSE(shown("testResultBox"));
            EXPECT_FALSE(shown("testErrorBox"));
        }
        // ASSERT stops the row if the button never comes back, instead of checking a half-finished
        // state.
        ASSERT_TRUE(runUntil([&] { return get<QPushButton>("testConnectionButton")->isEnabled(); }));
        EXPECT_EQ(str(get<QPushButton>("testConnectionButton")->text()), "Test connection");
        EXPECT_EQ(shown("testResultBox"), row.ok.has_value());
        EXPECT_EQ(shown("testErrorBox"), !row.ok.has_value());
        if (row.ok) {
            EXPECT_EQ(str(boxText("testResultBox")->text()), *row.ok);
            EXPECT_EQ(boxText("testResultBox")->textFormat(), Qt::PlainText);
        } else {
            EXPECT_EQ(str(boxText("testErrorBox")->text()), connectionFailed);
        }
        // Counted as a difference, so requests from earlier rows do not count.
        EXPECT_EQ(comfy.http().count("/system_stats") - before, row.statsRequests);
        // The test never stores what it tried.
        EXPECT_EQ(str(state->settings.comfyUiServerUrl), "http://127.0.0.1:8189");
    }
}

// A save does not clear a good result. Only the next test does, and it hides the green box as soon
// as it starts.
TEST_F(SettingsScreenTest, AResultStaysAcrossASaveUntilTheNextTest) {
    FakeComfyServer comfy;
    start();
    open();
    type(urlField(), comfy.baseUrl());
    click("testConnectionButton");
    ASSERT_TRUE(runUntil([&] { return shown("testResultBox"); }));
    click("saveButton");
    ASSERT_TRUE(runUntil([&] { return get<QPushButton>("saveButton")->isEnabled(); }));
    EXPECT_TRUE(shown("testResultBox"));
    type(urlField(), QString::fromLatin1(unreachable));
    click("testConnectionButton");
    // Hidden at the click, before the unreachable address has answered.
    EXPECT_FALSE(shown("testResultBox"));
    ASSERT_TRUE(runUntil([&] { return shown("testErrorBox"); }));
    EXPECT_FALSE(shown("testResultBox"));
}

TEST_F(SettingsScreenTest, SavesBothFields) {
    struct Row {
        const char* name;
        QString url, key;
        std::string storedUrl, storedKey;
    };
    const QList<Row> rows = {
        {"empty url gives the default", "", "STOREDKEY", "http://127.0.0.1:8189", "STOREDKEY"},
        {"host and port with a slash", " 127.0.0.1:8190/ ", "STOREDKEY", "http://127.0.0.1:8190",
         "STOREDKEY"},
        {"https kept", "https://gpu.example/", "STOREDKEY", "https://gpu.example", "STOREDKEY"},
        {"empty key keeps the stored one", "http://127.0.0.1:8189", "  ", "http://127.0.0.1:8189",
         "STOREDKEY"},
        {"new key, trimmed", "http://127.0.0.1:8189", " NEW'&KEY ", "http://127.0.0.1:8189", "NEW'&KEY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a file holding port 8188. The empty-URL row therefore proves the
        // default (8189) comes from the program, not from the file.
        settingsFile(QStringLiteral("http://127.0.0.1:8188"), QStringLiteral("STOREDKEY"));
        start();
        open();
        type(urlField(), row.url);
        type(keyField(), row.key);
        click("saveButton");
        // The notice is the sign that the save finished.
        ASSERT_TRUE(runUntil([&] { return notice() != nullptr; }));
        EXPECT_EQ(str(notice()->text()), "Settings saved");
        EXPECT_TRUE(get<QPushButton>("saveButton")->isEnabled());
        EXPECT_EQ(str(state->settings.comfyUiServerUrl), row.storedUrl);
        EXPECT_EQ(str(state->mapsApiKey), row.storedKey);
        EXPECT_TRUE(
            storedSettings().contains("server_url = \"" + QString::fromStdString(row.storedUrl) + "\""));
        // The fields keep what was typed; nothing is written back.
        EXPECT_EQ(urlField()->text(), row.url);
        EXPECT_EQ(keyField()->text(), row.key);
        startOver();
    }
}

// The notice lasts exactly two seconds of clock time: still there at 1999 ms and removed after one
// more.
TEST_F(SettingsScreenTest, TheNoticeGoesAfterTwoSeconds) {
    start();
    open();
    type(urlField(), QStringLiteral("http://127.0.0.1:8190"));
    click("saveButton");
    ASSERT_TRUE(runUntil([&] { return notice() != nullptr; }));
    clock.advance(1999ms);
    processEvents();
    ASSERT_NE(notice(), nullptr);
    EXPECT_TRUE(notice()->isVisible());
    // At the bottom of the window.
    EXPECT_EQ(notice()->geometry().bottom(), screen->rect().bottom());
    clock.advance(1ms);
    // notice() looks up the child, so this waits for the label to be gone as an object, not merely
    // hidden.
    ASSERT_TRUE(runUntil([&] { return notice() == nullptr; }));
}

TEST_F(SettingsScreenTest, AFailedSaveShowsNoNotice) {
    struct Row {
        const char* name;
        QString url, key;
    };
    // An unchanged value writes nothing, so each row changes one of them.
    const QList<Row> rows = {
        {"changed url", QStringLiteral("http://127.0.0.1:8190"), QStringLiteral("STOREDKEY")},
        {"changed key", QStringLiteral("http://127.0.0.1:8189"), QStringLiteral("OTHERKEY")},
    };
    start();
    // A folder where the file should be: the write fails even for root.
    QFile::remove(dir.file(QStringLiteral("settings.toml")));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("settings.toml"))));
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        type(urlField(), row.url);
        type(keyField(), row.key);
        click("saveButton");
        // The notice would come in the same step that gives the button back.
        ASSERT_TRUE(runUntil([&] { return get<QPushButton>("saveButton")->isEnabled(); }));
        EXPECT_EQ(notice(), nullptr);
        EXPECT_EQ(urlField()->text(), row.url);
        EXPECT_EQ(keyField()->text(), row.key);
        // The state still holds the old values, so the state changes only when the write succeeds.
        EXPECT_EQ(str(state->settings.comfyUiServerUrl), "http://127.0.0.1:8189");
        EXPECT_EQ(str(state->mapsApiKey), "STOREDKEY");
    }
}

// Reset and clear touch only the fields. The key reset gives the build's default key, still
// masked. Closing writes nothing, and the state keeps the stored key, which a reopened screen
// shows again.
TEST_F(SettingsScreenTest, ResetAndClearChangeOnlyTheFields) {
    start();
    open();
    click("resetServerUrlButton");
    EXPECT_EQ(str(urlField()->text()), "http://127.0.0.1:8189");
    type(urlField(), QStringLiteral("http://elsewhere:1"));
    click("resetServerUrlButton");
    EXPECT_EQ(str(urlField()->text()), "http://127.0.0.1:8189");
    click("resetMapsKeyButton");
    EXPECT_EQ(keyField()->text(), QString::fromUtf8(build::defaultMapsApiKey));
    EXPECT_EQ(keyField()->echoMode(), QLineEdit::Password);
    for (QLineEdit* field : {urlField(), keyField()}) {
        QAction* clear = field->findChild<QAction*>(QStringLiteral("clearAction"));
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(str(clear->toolTip()), "Clear");
        type(field, QStringLiteral("something"));
        clear->trigger();
        EXPECT_TRUE(field->text().isEmpty());
    }
    const QString before = storedSettings();
    click("closeButton");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(storedSettings(), before);
    EXPECT_EQ(str(state->mapsApiKey), "STOREDKEY");
    open();
    EXPECT_EQ(str(urlField()->text()), "http://127.0.0.1:8189");
    EXPECT_EQ(str(keyField()->text()), "STOREDKEY");
}

// Back, Close, Escape on the screen and Escape inside a field each close once, giving four.
TEST_F(SettingsScreenTest, ClosesByBackCloseAndEscape) {
    start();
    open();
    click("backButton");
    EXPECT_EQ(get<QToolButton>("backButton")->toolTip(), "Back");
    click("closeButton");
    QTest::keyClick(screen.get(), Qt::Key_Escape);
    QTest::keyClick(urlField(), Qt::Key_Escape);
    EXPECT_EQ(closes, 4);
}

// Escape answers an open question first. Once the question is gone, whichever way it was
// dismissed, focus is back on "Update" and the next Escape closes the screen.
TEST_F(SettingsScreenTest, EscapeClosesTheScreenOnceTheInstallQuestionIsGone) {
    offerAnUpdate();
    struct Row {
        const char* name;
        std::function<void(ConfirmOverlay*)> dismiss;
    };
    const QList<Row> rows = {
        {"escape", [&](ConfirmOverlay*) { press(Qt::Key_Escape); }},
        {"cancel clicked",
         [&](ConfirmOverlay* o) {
             QTest::mouseClick(o->findChild<QPushButton*>(QStringLiteral("confirmCancel")), Qt::LeftButton);
         }},
        {"cancel by the keyboard",
         [&](ConfirmOverlay*) {
             // The question opens with focus on its accept button (see the busy-button test), so
             // one Tab reaches Cancel and Space presses it.
             press(Qt::Key_Tab);
             press(Qt::Key_Space);
         }},
        {"click beside", [&](ConfirmOverlay* o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(5, 5)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        open();
        ASSERT_TRUE(checkAndSeeTheOffer());
        // The "Update" button is reached by the keyboard, so the focus it should get back is
        // known.
        ASSERT_TRUE(tabTo(screen.get(), get<QWidget>("updateButton")));
        press(Qt::Key_Space);
        auto* overlay = screen->findChild<ConfirmOverlay*>();
        ASSERT_NE(overlay, nullptr);
        row.dismiss(overlay);
        ASSERT_TRUE(runUntil([&] { return screen->findChild<ConfirmOverlay*>() == nullptr; }));
        EXPECT_EQ(closes, 0);
        // The keyboard is back where it was before the question.
        EXPECT_EQ(QApplication::focusWidget(), get<QWidget>("updateButton"));
        press(Qt::Key_Escape);
        EXPECT_EQ(closes, 1);
        startOver();
    }
}

// A button that goes busy after a key press keeps the keyboard focus. An extra key pressed
// meanwhile reaches no other control, and focus stays on the button when it comes back.
TEST_F(SettingsScreenTest, ABusyButtonKeepsTheKeyboard) {
    offerAnUpdate(true);
    start();
    open();
    // Not the default, so a stray "Reset to default" would show.
    type(urlField(), QString::fromLatin1(unreachable));
    ASSERT_TRUE(checkAndSeeTheOffer());

    struct Row {
        const char* name;
        const char* button;
        std::function<void()> begin; // with the focus on the button
        std::function<void()> end;   // lets its work finish
    };
    const auto spaceBar = [&] { press(Qt::Key_Space); };
    const auto idle = [] {};
    const QList<Row> rows = {
        {"test connection", "testConnectionButton", spaceBar, idle},
        {"check now", "checkNowButton", spaceBar, idle},
        {"install", "updateButton",
         [&] {
             press(Qt::Key_Space);
             // The question's own "Install" has the focus.
             press(Qt::Key_Space);
         },
         [&] {
             // Waits until the installer request arrived, then drops the stalled connection. The
             // clock moves one second per pump until the install gives up.
             ASSERT_TRUE(runUntil([&] { return site.server.count("/dl/vistaloom_0.2.0_amd64.deb") == 1; }));
             site.server.dropConnections();
             ASSERT_TRUE(runUntil([&] {
                 clock.advance(1s);
                 return !state->updateApplying;
             }));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = get<QPushButton>(row.button);
        ASSERT_TRUE(tabTo(screen.get(), button));
        row.begin();
        ASSERT_FALSE(button->isEnabled());
        const QString url = urlField()->text();
        const bool updates = state->settings.updatesEnabled;
        // A key meant for the button while it works reaches no other control.
        press(Qt::Key_Space);
        EXPECT_EQ(str(urlField()->text()), str(url));
        EXPECT_EQ(state->settings.updatesEnabled, updates);
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(screen->findChild<ConfirmOverlay*>(), nullptr);
        row.end();
        ASSERT_TRUE(runUntil([&] { return button->isEnabled(); }));
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
}

// If registration at login fails, the switch falls back to off and no entry file exists. A plain
// file named config/autostart makes the folder impossible to create.
TEST_F(SettingsScreenTest, SwitchesFollowTheState) {
    struct Row {
        const char* name;
        bool autostartBlocked;
        bool after;
    };
    const Row rows[] = {{"registered", false, true}, {"registration refused", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the previous row's entry, so one row cannot see the other's file.
        QDir(dir.root() + "/config").removeRecursively();
        if (row.autostartBlocked) {
            dir.write(QStringLiteral("config/autostart"), "not a folder");
        }
        start();
        open();
        auto* toggle = get<QAbstractButton>("runAtStartupSwitch");
        QTest::mouseClick(toggle, Qt::LeftButton);
        waitForSpawned();
        processEvents();
        EXPECT_EQ(toggle->isChecked(), row.after);
        EXPECT_EQ(state->runAtStartup, row.after);
        EXPECT_EQ(QFile::exists(dir.root() + "/config/autostart/vistaloom.desktop"), row.after);
        startOver();
    }
}

// Turning updates on stores enabled = true and checks once right away. Turning them off stores
// false again.
TEST_F(SettingsScreenTest, TheUpdateSwitchChecksAtOnce) {
    site.manifest(QByteArray(R"({"latest":"0.1.7"})"));
    start();
    open();
    auto* toggle = get<QAbstractButton>("updatesSwitch");
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toggle->isChecked() && str(text("lastChecked")) != "Never"; }));
    EXPECT_TRUE(state->settings.updatesEnabled);
    EXPECT_TRUE(storedSettings().contains("enabled = true"));
    // Exactly one manifest request: the switch's own check, and no other.
    EXPECT_EQ(site.manifestRequests(), 1);
    EXPECT_EQ(str(text("updateStatus")), "Up to date");
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !toggle->isChecked(); }));
    EXPECT_TRUE(storedSettings().contains("enabled = false"));
}

// Rows: a newer version shows the green box and the button; an equal version shows only "Up to
// date". A server error shows the red box with the state's error text and no status line.
TEST_F(SettingsScreenTest, ChecksAndShowsWhatItFound) {
    struct Row {
        const char* name;
        std::function<void(FakeUpdateSite&)> script;
        bool available;
        std::string box;    // the green box's text, or the red one's when not available
        std::string status; // empty: no status line
    };
    const QList<Row> rows = {
        {"newer version", [](FakeUpdateSite& s) { s.manifest(QByteArray(offeredManifest)); }, true,
         "Version 0.2.0 available (vistaloom_0.2.0_amd64.deb)", "Version 0.2.0 available"},
        {"up to date", [](FakeUpdateSite& s) { s.manifest(QByteArray(R"({"latest":"0.1.7"})")); }, false, "",
         "Up to date"},
        {"site down", [](FakeUpdateSite& s) { s.manifest(ScriptedResponse{500}); }, false, "<error>", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.script(site);
        start();
        open();
        click("checkNowButton");
        EXPECT_EQ(str(get<QPushButton>("checkNowButton")->text()), "Checking\u2026");
        EXPECT_FALSE(get<QPushButton>("checkNowButton")->isEnabled());
        ASSERT_TRUE(runUntil([&] { return get<QPushButton>("checkNowButton")->isEnabled(); }));
        EXPECT_EQ(str(get<QPushButton>("checkNowButton")->text()), "Check now");
        // The time shown is the fake clock's current time, formatted like everywhere else.
        EXPECT_EQ(str(text("lastChecked")), str(SettingsScreen::_formatDateTime(clock.now())));
        EXPECT_EQ(shown("updateAvailableBox"), row.available);
        EXPECT_EQ(shown("updateButton"), row.available);
        if (row.available) {
            EXPECT_EQ(str(boxText("updateAvailableBox")->text()), row.box);
        }
        EXPECT_EQ(shown("updateErrorBox"), row.box == "<error>");
        if (row.box == "<error>") {
            // value_or("-") makes a missing error fail, unless the box happens to say "-".
            EXPECT_EQ(boxText("updateErrorBox")->text(), state->updateError.value_or("-"));
            EXPECT_EQ(boxText("updateErrorBox")->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(shown("updateStatus"), !row.status.empty());
        EXPECT_EQ(str(text("updateStatus")), row.status);
        startOver();
    }
}

// Each way of refusing closes the question without downloading anything. Accepting starts the
// download and disables both buttons. A dropped download ends with "Update failed" and gives
// "Check now" back.
TEST_F(SettingsScreenTest, TheInstallDialogAsksFirst) {
    offerAnUpdate(true);
    start();
    open();
    ASSERT_TRUE(checkAndSeeTheOffer());
    const auto overlay = [&] { return screen->findChild<ConfirmOverlay*>(); };
    const auto downloads = [&] { return site.server.count("/dl/vistaloom_0.2.0_amd64.deb"); };

    struct Row {
        const char* name;
        std::function<void(ConfirmOverlay*)> dismiss;
    };
    const QList<Row> refusals = {
        {"click beside", [&](ConfirmOverlay* o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"escape", [&](ConfirmOverlay*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"cancel",
         [&](ConfirmOverlay* o) {
             QTest::mouseClick(o->findChild<QPushButton*>(QStringLiteral("confirmCancel")), Qt::LeftButton);
         }},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.name);
        click("updateButton");
        ConfirmOverlay* o = overlay();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(str(o->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text()),
                  "Install version 0.2.0?");
        EXPECT_EQ(str(o->findChild<QLabel*>(QStringLiteral("confirmText"))->text()),
                  "Downloads vistaloom_0.2.0_amd64.deb from " + str(site.baseUrl()) +
                      " and installs it. This needs administrator access.");
        // Exactly one question on the screen while it is open, none after.
        EXPECT_EQ(ConfirmOverlay::countOn(screen.get()), 1);
        row.dismiss(o);
        ASSERT_TRUE(runUntil([&] { return overlay() == nullptr; }));
        EXPECT_EQ(ConfirmOverlay::countOn(screen.get()), 0);
        EXPECT_EQ(downloads(), 0);
        EXPECT_FALSE(state->updateApplying);
        // Escape answered the dialog only; the screen stays.
        EXPECT_EQ(closes, 0);
    }

    click("updateButton");
    QTest::mouseClick(overlay()->findChild<QPushButton*>(QStringLiteral("confirmAccept")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return downloads() == 1; }));
    EXPECT_EQ(str(get<QPushButton>("updateButton")->text()), "Installing\u2026");
    EXPECT_FALSE(get<QPushButton>("updateButton")->isEnabled());
    EXPECT_FALSE(get<QPushButton>("checkNowButton")->isEnabled());
    // The status names the artifact while the download is under way.
    EXPECT_EQ(str(text("updateStatus")), "Downloading vistaloom_0.2.0_amd64.deb\u2026");
    // The stalled download gives up; the outcome shows through the state.
    site.server.dropConnections();
    ASSERT_TRUE(runUntil([&] {
        clock.advance(1s);
        return !state->updateApplying;
    }));
    EXPECT_EQ(str(text("updateStatus")), "Update failed");
    EXPECT_TRUE(shown("updateErrorBox"));
    EXPECT_TRUE(get<QPushButton>("checkNowButton")->isEnabled());
}

// At every window size, the question covers the whole screen. Its card fits inside, and each part
// of the card lies within it, tall enough for all of its text.
TEST_F(SettingsScreenTest, TheInstallQuestionShowsItsWholeText) {
    offerAnUpdate();
    start();
    open();
    ASSERT_TRUE(checkAndSeeTheOffer());
    click("updateButton");
    auto* overlay = screen->findChild<ConfirmOverlay*>();
    ASSERT_NE(overlay, nullptr);
    auto* card = overlay->findChild<QWidget*>(QStringLiteral("confirmCard"));
    ASSERT_NE(card, nullptr);

    // From the largest window down to the smallest the window allows, and back up while the
    // question stays open.
    for (const QSize size :
         {QSize(800, 1000), QSize(1600, 1000), QSize(600, 700), QSize(450, 500), QSize(800, 1000)}) {
        SCOPED_TRACE(size.width());
        screen->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(overlay->geometry(), screen->rect());
        EXPECT_TRUE(overlay->rect().contains(card->geometry()));
        for (const char* name : {"confirmTitle", "confirmText", "confirmCancel", "confirmAccept"}) {
            SCOPED_TRACE(name);
            auto* part = card->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(part, nullptr);
            EXPECT_TRUE(part->isVisible());
            EXPECT_TRUE(card->rect().contains(part->geometry()));
            // Every line of the text: the label is as tall as its text at its own width.
            if (part->hasHeightForWidth()) {
                // A label that wraps must be at least as tall as it needs at its current width, or
                // lines would be cut off.
                EXPECT_GE(part->height(), part->heightForWidth(part->width()));
            }
        }
        const auto* text = card->findChild<QLabel*>(QStringLiteral("confirmText"));
        // Measured with word wrap at the label's own content width.
        const QRect lines =
            text->fontMetrics().boundingRect(text->contentsRect(), Qt::TextWordWrap, text->text());
        EXPECT_LE(lines.height(), text->contentsRect().height());
    }
}

// Destroying the screen while a test request is still waiting must not touch the freed screen. The
// request still reaches the server once, and the spawned work ends on its own.
TEST_F(SettingsScreenTest, ATestStillRunningWhenTheScreenGoesTouchesNothing) {
    FakeComfyServer comfy;
    // Holds the answer back, so the screen is gone before it arrives.
    comfy.delays.insert("/system_stats", 200);
    start();
    open();
    type(urlField(), comfy.baseUrl());
    click("testConnectionButton");
    screen.reset();
    ASSERT_TRUE(waitForSpawned());
    EXPECT_EQ(comfy.http().count("/system_stats"), 1);
}

// The format is year-month-day hours:minutes with seconds dropped (23:59:59 gives 23:59). Year 999
// is written without padding. A UTC time is converted to local time before formatting.
TEST(SettingsScreenFormat, WritesLocalTimes) {
    struct Row {
        QDate date;
        QTime time;
        const char* text;
    };
    const Row rows[] = {
        {{2026, 2, 3}, {9, 5}, "2026-02-03 09:05"},
        {{999, 1, 2}, {3, 4}, "999-01-02 03:04"},
        {{2025, 12, 31}, {23, 59, 59}, "2025-12-31 23:59"},
        {{2024, 10, 1}, {0, 0}, "2024-10-01 00:00"},
    };
    for (const Row& row : rows) {
        // Built from a date and a time only, so this is local time.
        const QDateTime local(row.date, row.time);
        EXPECT_EQ(str(SettingsScreen::_formatDateTime(local)), row.text);
        // A time given in UTC is written in local time.
        EXPECT_EQ(str(SettingsScreen::_formatDateTime(local.toUTC())), row.text);
    }
}

} // namespace
} // namespace vl::test
