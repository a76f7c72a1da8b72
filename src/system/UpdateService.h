#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/models/UpdateCheck.h"
#include "core/providers/AppCollaborators.h"
#include "platform/InstallerLauncher.h"
#include "support/Clock.h"
#include "support/OrderedMap.h"

namespace vl {

class HttpSession;

// The site's "updates.json": the published version and, per platform key, a file name.
struct UpdateManifest {
    QString latest;
    OrderedMap<QString, QString> artifacts;
    bool operator==(const UpdateManifest&) const = default;
};

struct UpdateArtifact {
    QString fileName; // base file name
    QString version;  // digits.digits.digits
    bool operator==(const UpdateArtifact&) const = default;
};

struct ParsedVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    bool operator==(const ParsedVersion&) const = default;
};

struct ArtifactPattern {
    QString key;
    QRegularExpression pattern; // anchored; group 1, when it took part, is the version
};

// The platform's file-name rule of the update site, in the order names are tried.
const QList<ArtifactPattern>& artifactPatterns();

// Finds newer builds on the update site (a web folder with every platform's installers and an
// "updates.json"), downloads the installer of this platform and starts it once it verifies.
// It is the application state's update checker; the state reaches it only through that interface.
class UpdateService : public UpdateChecker {
public:
    // Every trailing "/" of the base URL is dropped. The platform key picks the installers this
    // service looks for and accepts; the launcher checks and starts a downloaded one, as the
    // publisher's.
    explicit UpdateService(QString baseUrl, Clock& clock = Clock::system(),
                           QString platformKey = updatePlatformKey,
                           std::shared_ptr<InstallerLauncher> launcher = InstallerLauncher::create(),
                           QString publisher = defaultPublisher());
    ~UpdateService() override;
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    const QString& baseUrl() const { return _baseUrl; }
    const QString& platformKey() const { return _platformKey; }

    // Never fails: every failure becomes the result's error.
    QCoro::Task<UpdateCheck> check() override;

    // Fetches the named installer (only its base name counts) into the "update" folder of the
    // data folder and gives the file's path. Fails with StateError on a name that is not this
    // platform's installer (before anything is requested or created) and on a status other
    // than 200; with the network's or the disk's failure otherwise.
    QCoro::Task<QString> download(QString fileName) override;

    // Checks the downloaded file and starts it; completes once it has started, without waiting
    // for its end. Fails with StateError when the file is refused or cannot be started.
    QCoro::Task<void> apply(QString file) override;

    static std::optional<UpdateManifest> parseManifest(const QString& text);
    static QStringList artifactLinksFromHtml(const QString& html);
    static bool matchesPlatform(const QString& name, const QString& platformKey = updatePlatformKey);
    static std::optional<UpdateArtifact> newestArtifact(const QStringList& names,
                                                        const QString& platformKey = updatePlatformKey);
    // Without a key every pattern is tried in table order; the first that matches decides.
    static std::optional<QString>
    versionFromFilename(const QString& name, const std::optional<QString>& platformKey = std::nullopt);
    // Fails with FormatError when a part does not fit a signed 64-bit integer.
    static std::optional<ParsedVersion> parseVersion(const QString& text);
    static bool isNewer(const QString& version, const QString& than);

    static QString defaultPublisher();

protected:
    QCoro::Task<std::optional<UpdateManifest>> _fetchManifest(HttpSession& session);
    QCoro::Task<std::optional<QString>> _fetchPage(HttpSession& session);

private:
    QCoro::Task<UpdateCheck> _decide(HttpSession& session);
    QCoro::Task<std::optional<QString>> _fetchText(HttpSession& session, QString url);

    QString _baseUrl;
    Clock& _clock;
    QString _platformKey;
    std::shared_ptr<InstallerLauncher> _launcher;
    QString _publisher;
};

} // namespace vl
