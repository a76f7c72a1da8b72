#pragma once

#include <QObject>

namespace vl {

// A boolean that tells its observers only when its value really changes, so a view that
// rebuilds on it does not rebuild for a repeated write.
class ObservableBool : public QObject {
    Q_OBJECT
public:
    explicit ObservableBool(bool initial = false, QObject* parent = nullptr);

    bool value() const { return _value; }
    void set(bool value);

signals:
    void changed(bool value);

private:
    bool _value;
};

} // namespace vl
