/*
 * Checks that switching run-at-startup on AppState goes through StartupRunAtLogin and
 * StartupService to the desktop's autostart entry. Each row sets the starting registration, flips
 * the setting, and then compares the state's flag, its status text, the service's own answer and
 * the .desktop file on disk.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "core/providers/AppState.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "system/StartupService.h"
#include "system/SystemCollaborators.h"

namespace vl {
namespace {

using test::ScopedEnv;

TEST(AppStateRunAtLogin, SwitchesTheDesktopsRegistration) {
    const struct {
        const char* name;
        bool before, on;
        bool autostartBlocked;
        bool after;
        const char* status;
    } rows[] = {
        {"switched on", false, true, false, true, "Run at startup on"},
        {"switched off", true, false, false, false, "Run at startup off"},
        {"a registration that cannot be written", false, true, true, false, "Loading webcams…"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDataDir dir;
        // The autostart location is pointed into the temporary folder, so the real one is never
        // touched.
        ScopedEnv config("XDG_CONFIG_HOME", (dir.root() + "/config").toUtf8());
        if (row.autostartBlocked) {
            // A plain file where the autostart folder belongs makes the entry impossible to write.
            // The flag must then stay off and no run-at-startup status may be set.
            dir.write("config/autostart", "not a folder");
        }
        StartupService service(systemLoginItem(), QStringLiteral("/opt/vistaloom/vistaloom"));
        if (row.before) {
            ASSERT_TRUE(test::wait(service.setEnabled(true)));
        }
        test::FakeClock clock;
        AppCollaborators collaborators;
        collaborators.runAtLogin = std::make_shared<StartupRunAtLogin>(service);
        AppState state(clock, std::move(collaborators));
        // The flag is set by hand to match the registration made above, as if it had been loaded
        // at start.
        state.runAtStartup = row.before;

        test::wait(state.setRunAtStartup(row.on));

        EXPECT_EQ(state.runAtStartup, row.after);
        EXPECT_EQ(state.status.toStdString(), row.status);
        EXPECT_EQ(test::wait(service.isEnabled()), row.after);
        EXPECT_EQ(QFile::exists(dir.root() + "/config/autostart/vistaloom.desktop"), row.after);
    }
}

} // namespace
} // namespace vl
