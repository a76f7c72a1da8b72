#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/models/Webcam.h"
#include "support/Clock.h"
#include "support/Errors.h"

namespace vl {

// The download a call waited for ended because none of its callers wanted the picture any more.
// Callers that can stop wanting it see this instead of a failure and show nothing.
class DownloadAbandoned : public StateError {
public:
    explicit DownloadAbandoned(const QString& uri);
};

// One cached picture per webcam file name in the data folder, reused while younger than 300 s.
//
// Calls that arrive while a download of their file runs share it, and each of them gets its
// result: an unforced call for the same address always, a forced one only while the request has
// not gone out (it must not get a picture asked for before its call). A call that can join none
// starts a download of its own; a file has at most two at once, and a call that finds both places
// taken waits for the next download, which starts when either ends and serves everyone who waits
// for it.
class ImageCache {
public:
    // Whether a caller still needs its picture. Asked as the download goes on; once every caller of
    // a download says no, the download may end, and they all get DownloadAbandoned. Empty: always.
    using Wanted = std::function<bool()>;

    explicit ImageCache(Clock& clock);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The path of the webcam's cache file once it holds a picture. With force, downloads even
    // when the file is fresh. Fails with StateError "Failed to download " + uri when the download
    // gives nothing, with IoError for file-system failures, and with DownloadAbandoned as above.
    QCoro::Task<QString> getOrDownload(Webcam webcam, bool force = false, Wanted wanted = {});

private:
    struct Downloads;
    std::shared_ptr<Downloads> _downloads;
};

} // namespace vl
