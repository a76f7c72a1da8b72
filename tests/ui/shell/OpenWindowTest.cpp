#include <QWindow>

#include <gtest/gtest.h>

#include "ui/shell/MainWindow.h"

namespace vl::test {
namespace {

// The offscreen platform knows its frame margins as soon as the native window exists, so the
// outer rectangle, frame included, must be the one asked for.
TEST(OpenWindow, CreatesTheNativeWindowHiddenWithItsOuterRectangleAsAsked) {
    MainWindow window;
    ASSERT_TRUE(window.openWindow(QStringLiteral("vistaloom"), QPoint(10, 10), QSize(1280, 720)));
    EXPECT_NE(window.internalWinId(), 0u);
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("vistaloom"));
    EXPECT_EQ(window.frameGeometry(), QRect(10, 10, 1280, 720));
    const QMargins frame = window.windowHandle()->frameMargins();
    EXPECT_EQ(window.geometry(), QRect(10, 10, 1280, 720).marginsRemoved(frame));
}

} // namespace
} // namespace vl::test
