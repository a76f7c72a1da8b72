#pragma once

#include <memory>
#include <string>

#include <QList>
#include <QSizeF>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/providers/AppState.h"
#include "support/FakeClock.h"
#include "support/ScopedCatalogue.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl::test {

// Qt texts as standard strings, so failed comparisons print readably.
inline std::string str(const QString& text) {
    return text.toStdString();
}

// A real application state in a temporary data folder, on a fake clock, with a packaged
// catalogue the test writes. Collaborators default to ones that reach nothing; tests that need
// a server hand in their own before calling makeState.
class UiFixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (state) {
            state->dispose();
        }
        waitForSpawned();
    }

    // "Cam 0".. with unreachable loopback uris, so no picture ever arrives.
    void catalogue(int n) {
        QStringList uris;
        for (int i = 0; i < n; ++i) {
            uris << QStringLiteral("http://127.0.0.1:9/cam%1.jpg").arg(i);
        }
        assets.writeCams(uris);
    }

    AppState& makeState(QList<QSizeF> displays = {{1920, 1080}}) {
        collaborators.monitors = std::make_shared<FixedMonitors>(std::move(displays));
        state = std::make_unique<AppState>(clock, std::move(collaborators));
        return *state;
    }

    // Runs start-up to its end.
    void init() { wait(state->init()); }

    TempDataDir dir;
    ScopedCatalogue assets{dir};
    FakeClock clock;
    AppCollaborators collaborators;
    std::unique_ptr<AppState> state;
};

} // namespace vl::test
