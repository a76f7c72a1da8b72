#pragma once

#include <QByteArray>
#include <QDir>
#include <QStringList>

#include "core/utils/PackagedAssets.h"
#include "support/TempDataDir.h"

namespace vl::test {

// Points the packaged-asset reader and the current directory into a temporary folder for one
// test, so the catalogue loader finds only what the test writes there. Header-only: it needs
// the core library, which the test kit itself does not link.
class ScopedCatalogue {
public:
    explicit ScopedCatalogue(const TempDataDir& dir)
        : _dir(dir)
        , _oldCwd(QDir::currentPath()) {
        QDir().mkpath(dir.root() + QStringLiteral("/cwd"));
        QDir::setCurrent(dir.root() + QStringLiteral("/cwd"));
        PackagedAssets::setRoot(dir.root() + QStringLiteral("/packaged"));
    }
    ~ScopedCatalogue() {
        QDir::setCurrent(_oldCwd);
        PackagedAssets::setRoot({});
    }
    ScopedCatalogue(const ScopedCatalogue&) = delete;
    ScopedCatalogue& operator=(const ScopedCatalogue&) = delete;

    // The packaged catalogue's text.
    void write(const QByteArray& text) const {
        _dir.write(QStringLiteral("packaged/assets/webcams.json"), text);
    }

    // A catalogue of entries "Cam 0", "Cam 1", ... with these picture URLs.
    void writeCams(const QStringList& uris) const {
        QByteArray text = "[";
        for (int i = 0; i < uris.size(); ++i) {
            text += (i ? "," : "") +
                    QStringLiteral(R"({"location":"Cam %1","uri":"%2"})").arg(i).arg(uris[i]).toUtf8();
        }
        write(text + "]");
    }

private:
    const TempDataDir& _dir;
    QString _oldCwd;
};

} // namespace vl::test
