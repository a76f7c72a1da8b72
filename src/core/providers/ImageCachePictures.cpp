#include "core/providers/ImageCachePictures.h"

namespace vl {

QCoro::Task<QString> ImageCachePictures::getOrDownload(Webcam webcam, bool force) {
    co_return co_await _cache.getOrDownload(std::move(webcam), force);
}

} // namespace vl
