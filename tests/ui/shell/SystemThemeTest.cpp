/*
 * Tests that the Linux system-theme reader reports the desktop portal's colour scheme, and that
 * the shell recolours its open window when that scheme changes. Each test starts a PrivateBus and
 * publishes a FakePortal on one connection. The code under test gets a second connection to the
 * same bus, so its calls cross the bus to the portal's registered name. Both connections are
 * dropped by name before the bus daemon is stopped. The last test checks the two fixed schemes
 * that the theme switches between.
 */
#include <QApplication>
#include <QPointer>

#include "FakePortal.h"
#include "ShellFixture.h"
#include "platform/linux/LinuxSystemTheme.h"
#include "ui/config/AppTheme.h"
#include "ui/screens/HomeScreen.h"
#include "ui/shell/VistaloomApp.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

TEST(LinuxSystemTheme, ReadsThePortalsColourSchemeAtStart) {
    // Expected outcomes: the integer 1 reads as dark. The integers 0 and 2, a text value, and
    // having no portal at all all read as light.
    const struct {
        const char* name;
        std::optional<QVariant> value; // none: no portal on the bus
        bool dark;
    } cases[] = {
        {"dark", QVariant(1u), true},       {"no preference", QVariant(0u), false},
        {"light", QVariant(2u), false},     {"a text", QVariant(QStringLiteral("dark")), false},
        {"no portal", std::nullopt, false},
    };
    // Each case gets its own daemon, so a portal published in one case cannot answer the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        ASSERT_FALSE(bus.address.isEmpty());
        FakePortal portal;
        QDBusConnection portalBus = bus.connect(QStringLiteral("portal-%1").arg(c.name));
        // In the no-portal case nothing is registered under the portal's name, and the reader must
        // still settle on light.
        if (c.value) {
            portal.colorScheme = *c.value;
            ASSERT_TRUE(portal.publish(portalBus));
        }
        QDBusConnection appBus = bus.connect(QStringLiteral("app-%1").arg(c.name));
        LinuxSystemTheme theme(appBus);
        std::optional<bool> heard;
        // The callback fires for the first value even though nothing changed on the desktop, so
        // the test can wait on it alone.
        theme.watch([&](bool dark) { heard = dark; });
        ASSERT_TRUE(runUntil([&] { return heard.has_value(); }));
        EXPECT_EQ(*heard, c.dark);
        EXPECT_EQ(theme.isDark(), c.dark);
        // Done before PrivateBus goes out of scope and terminates the daemon under these
        // connections.
        QDBusConnection::disconnectFromBus(appBus.name());
        QDBusConnection::disconnectFromBus(portalBus.name());
    }
}

class SystemThemeFollowing : public ShellFixture {};

// Builds its own window and shell instead of the fixture's, because the fixture's systemTheme
// factory returns no theme, and this test needs one bound to the private bus.
TEST_F(SystemThemeFollowing, ASwitchOnTheDesktopRecoloursTheOpenWindowInPlace) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    FakePortal portal;
    portal.colorScheme = QVariant(0u);
    QDBusConnection portalBus = bus.connect(QStringLiteral("portal"));
    ASSERT_TRUE(portal.publish(portalBus));
    QDBusConnection appBus = bus.connect(QStringLiteral("app"));

    MainWindow local;
    ASSERT_TRUE(local.openWindow(QStringLiteral("vistaloom"), QPoint(10, 10), QSize(1280, 720)));
    ShellOptions options;
    options.guard = &guard;
    options.stateFactory = [this] {
        state = std::make_unique<CountingState>(clock);
        return state.get();
    };
    options.systemTheme = [appBus] { return std::make_unique<LinuxSystemTheme>(appBus); };
    {
        // The shell lives in this block, so it is destroyed before the two connections it used are
        // dropped below.
        AppShell localShell(local, std::move(options));
        wait(localShell.main({}));
        ASSERT_NE(localShell.root(), nullptr);
        QPointer<HomeScreen> screen = localShell.root()->homeScreen();
        ASSERT_TRUE(screen);
        // The program listens for changes before it reads the first value, and the bus keeps the
        // order: once the portal was read, a change reaches the program after that answer.
        ASSERT_TRUE(runUntil([&] { return portal.reads > 0; }));
        // The portal started at 0, which reads as light.
        EXPECT_FALSE(AppTheme::current().dark);

        // Emits SettingChanged on the bus; no Read is needed for the program to see the new value.
        portal.change(QVariant(1u));
        ASSERT_TRUE(runUntil([] { return AppTheme::current().dark; }));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::dark().surface);
        // The same screen, not a rebuilt one: its view state survives.
        EXPECT_EQ(localShell.root()->homeScreen(), screen.data());

        portal.change(QVariant(2u));
        ASSERT_TRUE(runUntil([] { return !AppTheme::current().dark; }));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::light().surface);
        EXPECT_EQ(localShell.root()->homeScreen(), screen.data());
        wait(guard.release());
    }
    QDBusConnection::disconnectFromBus(appBus.name());
    QDBusConnection::disconnectFromBus(portalBus.name());
}

// Only the two fixed schemes are compared; the hex values are the expected primaries.
TEST(AppTheme, SchemesComeFromTheTealSeed) {
    // Tone 40 and tone 80 of the seed's primary palette, as the Material rule gives them.
    EXPECT_EQ(AppTheme::light().primary, QColor(0x00, 0x6a, 0x60));
    EXPECT_EQ(AppTheme::dark().primary, QColor(0x82, 0xd5, 0xc8));
    EXPECT_FALSE(AppTheme::light().dark);
    EXPECT_TRUE(AppTheme::dark().dark);
    EXPECT_NE(AppTheme::light().surface, AppTheme::dark().surface);
}

} // namespace
} // namespace vl::test
