#pragma once

#include <QWidget>

class QLabel;

namespace vl {

class AppState;

// The main screen: locations, crop preview, maps and the bottom bar. Built once per showing of
// the window; each change of the state is read into its widgets.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(AppState& state, QWidget* parent = nullptr);

private:
    void _refresh();

    AppState& _state;
    QLabel* _status = nullptr;
};

} // namespace vl
