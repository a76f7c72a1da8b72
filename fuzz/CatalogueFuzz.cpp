// The packaged catalogue: any file gives a list of locations, each with a cache name that stays
// a plain file name inside the data folder.
#include <cstddef>
#include <cstdint>

#include <QDir>

#include "FuzzKit.h"
#include "core/services/WebcamService.h"
#include "core/utils/PackagedAssets.h"

using namespace vl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    QDir().mkpath(fuzz::scratch() + QStringLiteral("/catalogue/assets"));
    PackagedAssets::setRoot(fuzz::scratch() + QStringLiteral("/catalogue"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeScratch(QStringLiteral("catalogue/assets/webcams.json"),
                       QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QList<Webcam> webcams = fuzz::run(WebcamService::loadWebcams());
    for (const Webcam& webcam : webcams) {
        const QString name = webcam.fileName();
        if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") ||
            name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
            name.contains(QLatin1Char(':'))) {
            fuzz::fail("a cache name that leaves the data folder");
        }
        (void)webcam.displayName();
    }
    return 0;
}
