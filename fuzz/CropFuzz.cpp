// The crop of a damaged picture: a JPEG written, or one of our failures; never another one.
// The first three bytes pick the monitor's aspect ratio and the crop centre, the rest is the
// picture.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <typeinfo>

#include <QFile>

#include "FuzzKit.h"
#include "core/services/CropService.h"
#include "core/utils/ImageSizeReader.h"
#include "support/Errors.h"

using namespace vl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    static const double aspects[] = {16.0 / 9.0, 4.0 / 3.0,  9.0 / 16.0, 1.0,
                                     21.0 / 9.0, 32.0 / 9.0, 3.0 / 4.0,  5.0 / 4.0};
    const double aspect = aspects[data[0] % std::size(aspects)];
    const double cx = data[1] / 255.0;
    const double cy = data[2] / 255.0;
    const QString source = fuzz::writeScratch(
        QStringLiteral("source"), QByteArray(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3)));
    const QString destination = fuzz::scratch() + QStringLiteral("/cropped.jpg");
    QFile::remove(destination);

    // The rectangle the program would ask for; a picture the size reader cannot size is cut
    // at a corner, so the decoder still sees it.
    CropRect rect{0, 0, 8, 8};
    if (const auto found = fuzz::run(ImageSizeReader::tryReadSize(source))) {
        rect = CropService::rect(aspect, cx * found->width, cy * found->height, found->width, found->height);
    }
    try {
        fuzz::run(CropService::cropFile(source, destination, rect));
    } catch (const FormatError&) {
        return 0;
    } catch (const IoError&) {
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz: %s: %s\n", typeid(e).name(), e.what());
        fuzz::fail("the crop failed with an error of another kind");
    }
    if (!fuzz::readFile(destination).startsWith("\xFF\xD8\xFF")) {
        fuzz::fail("the crop succeeded without writing a JPEG");
    }
    return 0;
}
