#pragma once

#include <QString>

#include "platform/win/WinErrors.h"
#include "support/Errors.h"

namespace vl {

// Runs a call into a Qt-free Windows back-end and turns its failures into the program's errors,
// so status lines print them like every other failure.
template <typename Call>
decltype(auto) callWindows(Call&& call) {
    try {
        return call();
    } catch (const win::StateFailure& e) {
        throw StateError(QString::fromUtf8(e.what()));
    } catch (const win::SystemFailure& e) {
        throw IoError(QString::fromUtf8(e.what()));
    }
}

} // namespace vl
