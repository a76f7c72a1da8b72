#include <QCoreApplication>
#ifdef VL_TEST_WIDGETS
#include <QApplication>
#endif

#include <gtest/gtest.h>

#include "support/TempDataDir.h"

// Tests run inside a Qt application so sockets, timers and coroutines have their event loop.
int main(int argc, char** argv) {
    vl::test::clearProxyEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VL_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
