#pragma once

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/Map3DView.h"
#include "ui/widgets/Map3DWebView.h"

namespace vl::test {

// A shown window that holds one 3D view at a time, filling it as the home screen's map row
// does, and what the view shows.
class Map3DViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(640, 480);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
    }

    // A new view in the window, in place of the last one.
    Map3DView& make(double lat, double lng, int range, const QString& key) {
        delete view;
        view = new Map3DView(lat, lng, range, key, false, clock, &window);
        window.layout()->addWidget(view);
        view->show();
        return *view;
    }

    bool unavailableShown() const {
        return view->findChild<QLabel*>(QStringLiteral("mapsUnavailable"))->isVisibleTo(&window);
    }
    bool spinnerShown() const { return view->findChild<BusySpinner*>()->isVisibleTo(&window); }
    qint64 pageProcess() const { return view->webView() ? view->webView()->processId() : 0; }

    FakeClock clock;
    QWidget window;
    QPointer<Map3DView> view;
};

} // namespace vl::test
