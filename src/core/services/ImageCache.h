#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/models/Webcam.h"
#include "support/Clock.h"

namespace vl {

// One cached picture per webcam file name in the data folder, reused while younger than 300 s.
class ImageCache {
public:
    explicit ImageCache(Clock& clock)
        : _clock(clock) {}

    // The path of the webcam's cache file once it holds a picture. With force, downloads even
    // when the file is fresh. Fails with StateError "Failed to download " + uri when the download
    // gives nothing, and with IoError for file-system failures.
    QCoro::Task<QString> getOrDownload(Webcam webcam, bool force = false);

private:
    Clock& _clock;
};

} // namespace vl
