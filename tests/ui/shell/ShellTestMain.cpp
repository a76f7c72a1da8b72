#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "support/TempDataDir.h"
#include <gtest/gtest.h>

// The shell's tests run on the offscreen platform with two screens side by side, so placing the
// window on the screen under the cursor can be told apart from placing it on the primary one.
int main(int argc, char** argv) {
    vl::test::clearProxyEnvironment();
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        return 2;
    }
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    file.close();

    const QByteArray platform = "offscreen:configfile=" + config.toUtf8();
    char program[] = "shell_tests";
    char platformFlag[] = "-platform";
    char* qtArgv[] = {program, platformFlag, const_cast<char*>(platform.constData()), nullptr};
    int qtArgc = 3;
    QApplication app(qtArgc, qtArgv);
    return RUN_ALL_TESTS();
}
