#pragma once

#include <optional>

#include <QImage>
#include <QSize>

#include "AppStateFixture.h"
#include "PictureFixtures.h"
#include "core/providers/ImageCachePictures.h"
#include "core/services/WallpaperService.h"
#include "core/utils/Countdown.h"
#include "platform/WallpaperSetter.h"
#include "support/ScriptedHttpServer.h"

namespace vl::test {

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The size of an encoded picture, or an invalid size for anything that does not decode.
inline QSize pictureSize(const QByteArray& bytes) {
    return QImage::fromData(bytes).size();
}

// The real picture cache, with the start and end of every download written to the log: "fetched"
// when the picture came, "dropped" when nobody waited for it any more.
class LoggingPictures final : public PictureCache {
public:
    LoggingPictures(Clock& clock, Log log)
        : _cache(clock)
        , _log(std::move(log)) {}
    QCoro::Task<QString> getOrDownload(Webcam webcam, bool force, ImageCache::Wanted wanted) override {
        const QString what = QUrl(webcam.uri).path() + (force ? " forced" : "");
        _log->append("fetch " + what);
        QString file;
        try {
            file = co_await _cache.getOrDownload(webcam, force, std::move(wanted));
        } catch (const DownloadAbandoned&) {
            _log->append("dropped " + what);
            throw;
        }
        _log->append("fetched " + what);
        co_return file;
    }

private:
    ImageCachePictures _cache;
    Log _log;
};

// What the screens would see at one notification.
struct Note {
    QString status;
    bool busy = false;
    std::optional<QString> label;
};

// The state with the AI jobs scripted: job keys and result files follow a fixed scheme, starting
// a job only records it, and the update checks stay off the network.
class ScriptedAiState : public AppState {
public:
    ScriptedAiState(Clock& clock, AppCollaborators collaborators, Log log)
        : AppState(clock, std::move(collaborators))
        , _log(std::move(log)) {}
    QString _nodeKey(AiVariant variant) const override {
        return QStringLiteral("%1:%2:%3").arg(selectedIndex).arg(aiVariantName(variant)).arg(monitorIndex);
    }
    QString _variantFile(Webcam webcam, AiVariant variant) const override {
        return AppPaths::file(QStringLiteral("ai/%1-%2-m%3.jpg")
                                  .arg(webcam.fileName(), aiVariantName(variant))
                                  .arg(monitorIndex));
    }
    void _startNode(Webcam webcam, AiVariant variant) override {
        _log->append(QStringLiteral("start %1 %2").arg(aiVariantName(variant), webcam.location));
    }
    void _kickoffVariant() override { _log->append("kickoff"); }
    QCoro::Task<void> checkForUpdates() override { co_return; }
    void _startUpdateTimer() override {}

private:
    Log _log;
};

// Stands in for the desktop: records each picture it was handed, with the bytes and the preview
// at that moment, and writes "set WxH" to the log.
class DesktopSetter final : public WallpaperSetter {
public:
    explicit DesktopSetter(Log log)
        : _log(std::move(log)) {}
    QCoro::Task<void> setWallpaper(QString path) override {
        paths << path;
        contents << readBytes(path);
        previews << (state ? state->previewFile : std::nullopt);
        const QSize size = pictureSize(contents.back());
        _log->append(QStringLiteral("set %1x%2").arg(size.width()).arg(size.height()));
        if (failure) {
            throw StateError(*failure);
        }
        co_return;
    }
    QStringList paths;
    QList<QByteArray> contents;
    QList<std::optional<QString>> previews;
    std::optional<QString> failure;
    const AppState* state = nullptr;

private:
    Log _log;
};

// A catalogue on a loopback picture server, the real picture cache and crop, and the desktop
// replaced by a recording setter.
class WallpaperFixture : public AppStateFixture {
protected:
    void TearDown() override {
        waitForSpawned();
        live.reset();
        AppStateFixture::TearDown();
    }

    QString camUri(int i) const { return server.url(QStringLiteral("/cam%1.jpg").arg(i)).toString(); }
    QString camFile(int i) const { return dir.file(QStringLiteral("cam%1.jpg").arg(i)); }

    // Entries "Cam 0".. whose pictures come from the server.
    void serverCatalogue(int n) {
        QStringList uris;
        for (int i = 0; i < n; ++i) {
            uris << camUri(i);
        }
        assets.writeCams(uris);
    }
    void serve(int i, QByteArray bytes, int delayMs = 0) {
        ScriptedResponse r = ScriptedResponse::ok(std::move(bytes), "image/jpeg");
        r.delayMs = delayMs;
        server.route(QStringLiteral("/cam%1.jpg").arg(i).toUtf8(), r);
    }
    void fail(int i) { server.route(QStringLiteral("/cam%1.jpg").arg(i).toUtf8(), ScriptedResponse{500}); }
    int fetches(int i) const { return server.count(QStringLiteral("/cam%1.jpg").arg(i).toUtf8()); }

    // A fresh state (the previous one is let finish and dropped); every notification is noted.
    ScriptedAiState& makeLive(QList<QSizeF> displays = {{1920, 1080}, {1080, 1920}}) {
        waitForSpawned();
        live.reset();
        AppCollaborators c;
        c.monitors = std::make_shared<FixedMonitors>(std::move(displays));
        c.imageCache = std::make_unique<LoggingPictures>(clock, log);
        live = std::make_unique<ScriptedAiState>(clock, std::move(c), log);
        desktop.state = live.get();
        QObject::connect(live.get(), &AppState::changed, live.get(), [this] {
            notes.push_back({live->status, live->busy, live->nextRefreshLabel()});
        });
        return *live;
    }
    // Start-up and everything it left running.
    ScriptedAiState& started(QList<QSizeF> displays = {{1920, 1080}, {1080, 1920}}) {
        auto& s = makeLive(std::move(displays));
        wait(s.init());
        EXPECT_TRUE(waitForSpawned());
        return s;
    }
    std::vector<std::optional<QString>> labels() const {
        std::vector<std::optional<QString>> out;
        for (const Note& n : notes) {
            out.push_back(n.label);
        }
        return out;
    }

    ScriptedHttpServer server;
    DesktopSetter desktop{log};
    WallpaperService::SetterOverride useDesktop{desktop};
    std::unique_ptr<ScriptedAiState> live;
    std::vector<Note> notes;
};

} // namespace vl::test
