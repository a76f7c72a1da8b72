#pragma once

#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include "platform/SystemTheme.h"
#include "system/SingleInstanceService.h"
#include "ui/UiFixture.h"
#include "ui/shell/AppShell.h"
#include "ui/shell/MainWindow.h"

namespace vl::test {

// A state whose refresh only counts, so a test can see the wallpaper timer fire.
class CountingState : public AppState {
public:
    using AppState::AppState;
    QCoro::Task<void> _tick() override {
        ++ticks;
        co_return;
    }
    int ticks = 0;
};

// The shell around a real main window, with its own guard over the test's data folder, a
// state on the fake clock (made only when the shell asks for it) and an end that only records.
class ShellFixture : public UiFixture {
protected:
    void SetUp() override {
        catalogue(2);
        // As the entry opens it: native and hidden before the shell starts.
        window = new MainWindow;
        ASSERT_TRUE(window->openWindow(QStringLiteral("vistaloom"), QPoint(10, 10), QSize(1280, 720)));
        ShellOptions options;
        options.guard = &guard;
        options.stateFactory = [this] {
            ++statesMade;
            collaborators.monitors = std::make_shared<FixedMonitors>(QList<QSizeF>{{1920, 1080}});
            state = std::make_unique<CountingState>(clock, std::move(collaborators));
            return state.get();
        };
        options.systemTheme = [] { return std::unique_ptr<SystemTheme>(); };
        options.endProcess = [this](int code) { endCode = code; };
        shell = std::make_unique<AppShell>(*window, std::move(options));
    }

    void TearDown() override {
        wait(guard.release());
        delete window;
        processEvents();
        shell.reset();
        UiFixture::TearDown();
    }

    // The program's tray icon, packaged where the shell looks for it.
    void packageTrayIcon() {
        QFile icon(QCoreApplication::applicationDirPath() +
                   QStringLiteral("/data/app_assets/assets/tray-icon.ico"));
        ASSERT_TRUE(icon.open(QIODevice::ReadOnly)) << icon.fileName().toStdString();
        dir.write(QStringLiteral("packaged/assets/tray-icon.ico"), icon.readAll());
    }

    void start(QStringList args) { wait(shell->main(std::move(args))); }

    CountingState* countingState() const { return static_cast<CountingState*>(state.get()); }

    SingleInstanceService guard{dir.dataDir(), clock};
    QPointer<MainWindow> window;
    std::unique_ptr<AppShell> shell;
    int statesMade = 0;
    std::optional<int> endCode;
};

} // namespace vl::test
