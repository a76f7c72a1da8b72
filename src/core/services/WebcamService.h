#pragma once

#include <functional>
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

    // The body of the webcam's current picture (status 200 only), or none on any failure,
    // a body that is no picture included. Fails only with a StateError naming the limit for a
    // body past 64 MiB or one still arriving 120 s after the response head. `wanted`, when given,
    // is asked as the response arrives; once it says no, the transfer ends and gives none.
    static QCoro::Task<std::optional<QByteArray>> download(Clock& clock, Webcam webcam,
                                                           std::function<bool()> wanted = {});
};

} // namespace vl
