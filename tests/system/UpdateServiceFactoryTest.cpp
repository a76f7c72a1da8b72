/*
 * Checks that the factory gives the app state a working update checker for the configured site.
 * The state reads the site's manifest, reports the version and installer for this build's
 * platform, and on apply passes the download's HTTP failure through as its update error.
 */
#include <gtest/gtest.h>

#include "FakeUpdateSite.h"
#include "core/providers/AppState.h"
#include "platform/InstallerLauncher.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"
#include "system/UpdateServiceFactory.h"

namespace vl {
namespace {

// The installer this build offers: a Windows build the setup program, a Linux build the package.
QString installerName() {
    // The name must pass this platform's installer-name check, or the manifest would offer nothing
    // the download accepts.
    return QString::fromUtf8(updatePlatformKey) == "windows" ? QStringLiteral("vistaloom-0.2.0-x64.exe")
                                                             : QStringLiteral("vistaloom_0.2.0_amd64.deb");
}

TEST(UpdateServiceFactory, GivesTheStateARealCheckerForItsSite) {
    test::TempDataDir data;
    test::FakeUpdateSite site;
    test::FakeClock clock;
    site.manifest(QStringLiteral(R"({"latest":"0.2.0","artifacts":{"%1":"%2"}})")
                      .arg(QString::fromUtf8(updatePlatformKey), installerName())
                      .toUtf8());
    AppCollaborators collaborators;
    collaborators.updateCheckers = std::make_shared<UpdateServiceFactory>(clock);
    AppState state(clock, std::move(collaborators));
    state.settings.updatesEnabled = false;
    // Updates start disabled, so enabling them below triggers the first check. The doubled
    // trailing slash must still reach the site, which counts exactly one manifest request.
    state.settings.updatesBaseUrl = site.baseUrl() + "//";

    test::wait(state.setUpdatesEnabled(true));
    ASSERT_TRUE(test::waitForSpawned());
    EXPECT_EQ(site.manifestRequests(), 1);
    EXPECT_EQ(state.updateStatus, QStringLiteral("Version 0.2.0 available"));
    EXPECT_EQ(state.latestArtifact, installerName());
    EXPECT_TRUE(state.hasUpdate());

    // The installer is not published: the download's own failure becomes the update error.
    test::wait(state.applyUpdate());
    EXPECT_EQ(state.updateStatus, QStringLiteral("Update failed"));
    // The manifest is served but no installer file is, so the download's 404 text becomes the
    // state's error.
    EXPECT_EQ(state.updateError, "Bad state: Download failed: HTTP 404 for " + installerName());
}

} // namespace
} // namespace vl
