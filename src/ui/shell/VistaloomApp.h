#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

namespace vl {

class AppStateHolder;
class HomeScreen;
class ObservableBool;
class SystemTheme;

// The root view, the main window's only content. While `visible` is true it shows a home
// screen, built anew each time it turns true; while false it holds no screen at all, so a
// hidden window keeps no widgets and no pictures. It also keeps the application's theme on the
// system's light or dark setting.
class VistaloomApp : public QWidget {
    Q_OBJECT
public:
    VistaloomApp(ObservableBool& visible, AppStateHolder& holder, std::unique_ptr<SystemTheme> systemTheme,
                 QWidget* parent = nullptr);
    ~VistaloomApp() override;

    HomeScreen* homeScreen() const;

private:
    void _onVisible(bool visible);

    AppStateHolder& _holder;
    std::unique_ptr<SystemTheme> _systemTheme;
    QPointer<HomeScreen> _home;
};

} // namespace vl
