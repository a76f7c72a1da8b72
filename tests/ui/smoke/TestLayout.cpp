/*
 * Builds a throwaway install tree inside a temporary directory: the program is copied, the
 * library, the map helper and each asset file are symlinked from the build tree, and webcams.json
 * is written fresh so the catalogue holds only the given URI. The data folder is seeded with
 * settings that turn update checks off. environment() and start() then launch that copy with home,
 * data and XDG folders pointed into the temporary directory.
 */
#include "TestLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vl::test {

TestLayout::TestLayout(const QString& program, const QString& webcamUri) {
    const QString build = QFileInfo(program).absolutePath();
    root = _dir.root() + QStringLiteral("/install");
    const QString assets = build + QStringLiteral("/data/app_assets");
    const QString ours = root + QStringLiteral("/data/app_assets");
    QDir().mkpath(ours + QStringLiteral("/assets"));
    QFile::copy(program, root + QStringLiteral("/vistaloom"));
    // Symlinks point back into the build tree, so those build files must exist for as long as the
    // copy runs.
    for (const QString& name : {QStringLiteral("libapp.so"), QStringLiteral("vistaloom-map3d")}) {
        QFile::link(build + QStringLiteral("/data/") + name, root + QStringLiteral("/data/") + name);
    }
    for (const QString& name : QDir(assets).entryList(QDir::Files)) {
        QFile::link(assets + '/' + name, ours + '/' + name);
    }
    for (const QString& name : QDir(assets + QStringLiteral("/assets")).entryList(QDir::Files)) {
        // Skipped so the write below creates a regular file instead of writing through a link into
        // the build tree's own catalogue.
        if (name != QLatin1String("webcams.json")) {
            QFile::link(assets + QStringLiteral("/assets/") + name, ours + QStringLiteral("/assets/") + name);
        }
    }
    _dir.write(QStringLiteral("install/data/app_assets/assets/webcams.json"),
               R"([{"location":"Loopback","uri":")" + webcamUri.toUtf8() + R"("}])");
    QDir().mkpath(_dir.dataDir());
    QFile settings(_dir.file(QStringLiteral("settings.toml")));
    // The file holds exactly initialSettings(), which tests compare byte for byte.
    if (settings.open(QIODevice::WriteOnly)) {
        settings.write(initialSettings());
    }
}

QByteArray TestLayout::initialSettings() {
    return "[updates]\nenabled = false\n";
}

QProcessEnvironment TestLayout::environment(QProcessEnvironment env) const {
    env.insert(QStringLiteral("LOCALAPPDATA"), _dir.localAppData());
    env.insert(QStringLiteral("HOME"), _dir.home());
    // Nothing of the caller's desktop session: its config, its desktop, its display server.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), _dir.home() + QStringLiteral("/.cache"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform the caller set, such as xcb, is kept; otherwise offscreen is used.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return env;
}

std::unique_ptr<QProcess> TestLayout::start(QStringList args, const QProcessEnvironment& env) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(root + QStringLiteral("/vistaloom"), args);
    // The result is not checked here; callers read the process state and exit code themselves.
    process->waitForStarted();
    return process;
}

} // namespace vl::test
