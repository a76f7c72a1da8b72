#pragma once

#include "core/providers/AppCollaborators.h"
#include "core/services/ImageCache.h"

namespace vl {

// The state's picture cache: webcam pictures downloaded into the data folder.
class ImageCachePictures final : public PictureCache {
public:
    explicit ImageCachePictures(Clock& clock)
        : _cache(clock) {}
    QCoro::Task<QString> getOrDownload(Webcam webcam, bool force, ImageCache::Wanted wanted) override;

private:
    ImageCache _cache;
};

} // namespace vl
