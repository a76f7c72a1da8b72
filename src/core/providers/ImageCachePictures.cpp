/*
 * Adapts an owned ImageCache to the PictureCache interface by forwarding each request unchanged.
 */
#include "core/providers/ImageCachePictures.h"

namespace vl {

QCoro::Task<QString> ImageCachePictures::getOrDownload(Webcam webcam, bool force, ImageCache::Wanted wanted) {
    co_return co_await _cache.getOrDownload(std::move(webcam), force, std::move(wanted));
}

} // namespace vl
