// Development runner: loads what the application core loads at start-up and prints the status
// line, so the core can be watched before the window exists.
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "core/services/AppSettings.h"
#include "core/services/WebcamService.h"
#include "core/utils/AppPaths.h"
#include "support/Spawn.h"

namespace {

void status(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QCoro::Task<void> run() {
    const vl::AppSettings settings = co_await vl::AppSettings::load();
    status(QStringLiteral("Settings: %1").arg(vl::AppPaths::settingsFile()));
    status(QStringLiteral("Loading webcams…"));
    const auto webcams = co_await vl::WebcamService::loadWebcams();
    if (webcams.isEmpty()) {
        status(QStringLiteral("No webcams found in webcams.json"));
    } else {
        status(QStringLiteral("%1 webcams loaded").arg(webcams.size()));
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [] { vl::spawn(run()); });
    return QCoreApplication::exec();
}
