/*
 * Tests StartupService, the login-item registration, against the platform's own mechanism.
 * XDG_CONFIG_HOME is pointed into a temporary folder, so each test starts with no autostart entry.
 * Each test builds a Profile first, then services for given program paths, and blocks on their
 * asynchronous results with test::wait. Services built for different paths share one entry: the
 * last path enabled is the only one reported as enabled.
 */
#include "system/StartupService.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using test::ScopedEnv;

// The platform's own registration, pointed at a private configuration folder.
struct Profile {
    Profile()
        : config("XDG_CONFIG_HOME", (dir.root() + QStringLiteral("/config")).toUtf8()) {}
    // Declared before config so it is constructed first; config's initializer calls dir.root().
    test::TempDataDir dir;
    ScopedEnv config;
};

const QString installed = QStringLiteral("/opt/Vista Loom/vistaloom");

TEST(StartupService, EnablingOnACleanProfileRegistersTheRunningProgram) {
    Profile profile;
    StartupService service;
    // Built explicitly for the running program's path, this service sees the entry the
    // default-constructed service writes.
    StartupService sameProgram(systemLoginItem(), QCoreApplication::applicationFilePath());
    EXPECT_FALSE(test::wait(service.isEnabled()));

    EXPECT_TRUE(test::wait(service.setEnabled(true)));

    EXPECT_TRUE(test::wait(service.isEnabled()));
    EXPECT_TRUE(test::wait(sameProgram.isEnabled()));
}

TEST(StartupService, MovedProgramCountsAsNotEnabledAndIsLeftAlone) {
    Profile profile;
    StartupService before(systemLoginItem(), installed);
    StartupService moved(systemLoginItem(), QStringLiteral("/home/me/Vistaloom/vistaloom"));
    ASSERT_TRUE(test::wait(before.setEnabled(true)));

    // An entry for another path reads as not enabled. ensureUpdated is expected to leave that
    // entry as it is, since before still reports enabled afterwards.
    EXPECT_FALSE(test::wait(moved.isEnabled()));
    test::wait(moved.ensureUpdated());

    EXPECT_TRUE(test::wait(before.isEnabled()));
    EXPECT_FALSE(test::wait(moved.isEnabled()));
    // Turning the option on again takes the new place.
    EXPECT_TRUE(test::wait(moved.setEnabled(true)));
    EXPECT_TRUE(test::wait(moved.isEnabled()));
    EXPECT_FALSE(test::wait(before.isEnabled()));
}

TEST(StartupService, DisablingWorksWithOrWithoutAnEntry) {
    Profile profile;
    StartupService service(systemLoginItem(), installed);
    // Disabling when no entry exists still reports success.
    EXPECT_TRUE(test::wait(service.setEnabled(false)));
    ASSERT_TRUE(test::wait(service.setEnabled(true)));

    EXPECT_TRUE(test::wait(service.setEnabled(false)));

    EXPECT_FALSE(test::wait(service.isEnabled()));
    test::wait(service.ensureUpdated());
    EXPECT_FALSE(test::wait(service.isEnabled()));
}

TEST(StartupService, RegistrationThatCannotBeWrittenGivesFalse) {
    Profile profile;
    // A file where the autostart folder belongs.
    profile.dir.write(QStringLiteral("config/autostart"), "x");
    // A plain file at config/autostart makes the entry impossible to write. The failure comes back
    // as false, and ensureUpdated must not throw.
    StartupService service(systemLoginItem(), installed);

    EXPECT_FALSE(test::wait(service.setEnabled(true)));
    EXPECT_FALSE(test::wait(service.isEnabled()));
    EXPECT_NO_THROW(test::wait(service.ensureUpdated()));
}

} // namespace
} // namespace vl
