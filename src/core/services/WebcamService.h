#pragma once

#include <optional>

#include <QByteArray>
#include <QList>

#include <qcoro/qcorotask.h>

#include "core/models/Webcam.h"
#include "support/Clock.h"

namespace vl {

// The catalogue loader and the picture download. No state.
class WebcamService {
public:
    // The packaged catalogue in file order; empty when none could be read.
    static QCoro::Task<QList<Webcam>> loadWebcams();

    // The body of the webcam's current picture (status 200 only, an empty body included), or
    // none on any failure. Never fails.
    static QCoro::Task<std::optional<QByteArray>> download(Clock& clock, Webcam webcam);
};

} // namespace vl
