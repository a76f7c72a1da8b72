#pragma once

#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include "ui/UiFixture.h"
#include "ui/screens/HomeBottomBar.h"
#include "ui/screens/HomeContent.h"
#include "ui/screens/HomeScreen.h"
#include "ui/screens/HomeTitleBar.h"
#include "ui/screens/UpdateBanner.h"
#include "ui/screens/WebcamList.h"
#include "ui/widgets/CropPreview.h"
#include "ui/widgets/Map3DView.h"
#include "ui/widgets/MonitorCropRow.h"
#include "ui/widgets/ProgressRing.h"
#include "ui/widgets/WebcamMap.h"

namespace vl::test {

// A small real picture, as a webcam would serve it.
inline QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A home screen on a real state, shown offscreen at a given size.
class HomeScreenFixture : public UiFixture {
protected:
    void TearDown() override {
        screen.reset();
        UiFixture::TearDown();
    }

    HomeScreen& show(QSize size = {1100, 720}) {
        screen = std::make_unique<HomeScreen>(*state);
        screen->resize(size);
        screen->show();
        settle();
        return *screen;
    }

    // Lets queued events (layout, deferred deletes) run.
    void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    HomeContent& content() { return *screen->content(); }
    HomeBottomBar& bar() { return *content().bottomBar(); }

    // The rows a list shows, by their titles.
    static QStringList rows(WebcamList* list) {
        QStringList titles;
        const auto* model = list->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            titles << model->data(model->index(r), Qt::DisplayRole).toString();
        }
        return titles;
    }

    // A point on the screen widget at the centre of a list's row.
    static QPoint rowCentre(WebcamList* list, int row) {
        return list->view()->visualRect(list->model()->index(row)).center();
    }

    void clickRow(WebcamList* list, int row) {
        QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, rowCentre(list, row));
        settle();
    }

    // The widget's frame within the screen.
    QRect frameOf(const QWidget* widget) const {
        return QRect(widget->mapTo(screen.get(), QPoint(0, 0)), widget->size());
    }

    std::unique_ptr<HomeScreen> screen;
};

} // namespace vl::test
