#pragma once

#include <memory>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/TempDataDir.h"

namespace vl::test {

// A copy of the program beside the build tree's library and assets, with a catalogue that
// points at loopback only and a data folder of its own whose settings turn update checks off.
// The program itself is copied: it finds its library and assets from its own resolved path.
class TestLayout {
public:
    // `program` is the built vistaloom; `webcamUri` the catalogue's one webcam.
    explicit TestLayout(const QString& program,
                        const QString& webcamUri = QStringLiteral("http://127.0.0.1:9/cam.jpg"));

    QString dataFile(const QString& name) const { return _dir.file(name); }
    QString home() const { return _dir.home(); }
    // The settings file as the layout wrote it.
    static QByteArray initialSettings();

    // The environment a start gets: the layout's data folder and home, no desktop of the
    // caller's, the offscreen platform unless `env` names one.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
    std::unique_ptr<QProcess> start(QStringList args) const { return start(std::move(args), environment()); }
    std::unique_ptr<QProcess> start(QStringList args, const QProcessEnvironment& env) const;

    QString root;

private:
    TempDataDir _dir;
};

} // namespace vl::test
