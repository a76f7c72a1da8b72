#pragma once

#include <memory>

#include <QLabel>

#include "support/Clock.h"

namespace vl {

// The short message at the bottom of a window. It belongs to the window, not to the screen
// that showed it, replaces an earlier one still up, and removes itself when its time is up.
class TransientNotice final : public QLabel {
public:
    static constexpr const char* name = "transientNotice";

    TransientNotice(const QString& text, Clock& clock, Duration shown, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    std::unique_ptr<Timer> _timer;
};

} // namespace vl
