#include <cstdlib>

#include <QCoreApplication>
#ifdef VL_TEST_WIDGETS
#include <QApplication>
#endif

#include <gtest/gtest.h>

// Tests run inside a Qt application so sockets, timers and coroutines have their event loop.
int main(int argc, char** argv) {
    // Tests talk to loopback servers only; a proxy from the environment must not get in between.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VL_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
