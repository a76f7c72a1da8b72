#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QList>
#include <QSizeF>
#include <QStringList>
#include <QTest>
#include <QWidget>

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

// How far apart two colours are: their channels' differences added up.
inline int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// No channel of the two colours differs by more than `tolerance`.
inline bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A key as the window system hands it over: to the window, which gives it to whatever has the
// focus (or takes it itself when nothing has).
inline void pressIn(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

// More Tab stops than any of our windows has: a search or a round that goes on longer is lost,
// and ends as a failure rather than at the test runner's time limit.
constexpr int tabStopLimit = 60;

// Tabs through the window until the widget has the focus; false if it never gets it.
inline bool tabTo(QWidget* window, const QWidget* target) {
    for (int i = 0; i < tabStopLimit && QApplication::focusWidget() != target; ++i) {
        pressIn(window, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

// Every stop of one round with Tab, from where the focus is; `atEachStop` sees each one while it
// has the focus.
inline QList<QWidget*> tabRound(QWidget* window, const std::function<void(QWidget*)>& atEachStop = {}) {
    QList<QWidget*> stops;
    for (int i = 0; i < tabStopLimit; ++i) {
        pressIn(window, Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        if (!stop || stops.contains(stop)) {
            break;
        }
        stops << stop;
        if (atEachStop) {
            atEachStop(stop);
        }
    }
    return stops;
}

// What a Tab stop is called: its accessible name, else a button's text, else its object name.
inline QString tabStopName(const QWidget* w) {
    QString name = w->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && name.isEmpty()) {
        name = button->text();
    }
    return name.isEmpty() ? w->objectName() : name;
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
