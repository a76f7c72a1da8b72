/*
 * Checks, for each way of setting the sandbox switch and the engine's flag variable, whether
 * webEngineCanStart() lets the web engine start. As root it may only when the sandbox is switched
 * off; as any other user it always may.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/WebSandbox.h"
#include "support/TempDataDir.h"

namespace vl {
namespace {

using test::ScopedEnv;

TEST(LinuxWebSandbox, RootMayStartTheWebEngineOnlyWithTheSandboxSwitchedOff) {
    const bool root = geteuid() == 0;
    // The last row checks that a flag which only begins with --no-sandbox does not count as
    // switching the sandbox off.
    const struct {
        const char* name;
        const char* disable; // nullptr: unset
        const char* flags;
        bool asRoot;
    } rows[] = {
        {"nothing set", nullptr, nullptr, false},
        {"sandbox switched off", "1", nullptr, true},
        {"switch set to 0", "0", nullptr, false},
        {"no-sandbox among the flags", nullptr, "--disable-gpu --no-sandbox", true},
        {"other flags only", nullptr, "--disable-gpu --no-sandboxes", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables are cleared at the start of every row, so one row's setting cannot carry
        // into the next.
        ScopedEnv disable("QTWEBENGINE_DISABLE_SANDBOX", nullptr);
        ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", nullptr);
        if (row.disable) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", row.disable);
        }
        if (row.flags) {
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", row.flags);
        }
        // Anyone else always may.
        EXPECT_EQ(webEngineCanStart(), root ? row.asRoot : true);
    }
}

} // namespace
} // namespace vl
