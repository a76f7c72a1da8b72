// The size reader on any file: a size with both sides positive, or none; never a failure.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzKit.h"
#include "core/utils/ImageSizeReader.h"

using namespace vl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = fuzz::writeScratch(QStringLiteral("picture"),
                                            QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto found = fuzz::run(ImageSizeReader::tryReadSize(path));
    if (found && !(found->width > 0 && found->height > 0 && std::isfinite(found->width) &&
                   std::isfinite(found->height))) {
        fuzz::fail("a size that is not positive and finite");
    }
    return 0;
}
