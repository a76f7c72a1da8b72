/*
 * Stores a boolean and emits changed only when set receives a different value.
 */
#include "ui/shell/ObservableBool.h"

namespace vl {

ObservableBool::ObservableBool(bool initial, QObject* parent)
    : QObject(parent)
    , _value(initial) {}

void ObservableBool::set(bool value) {
    if (value == _value) {
        return;
    }
    _value = value;
    emit changed(value);
}

} // namespace vl
