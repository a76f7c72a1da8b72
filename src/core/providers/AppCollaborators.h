#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/models/UpdateCheck.h"
#include "core/models/Webcam.h"
#include "core/services/ImageCache.h"
#include "support/Clock.h"

namespace vl {

// What the application state needs from services that live above the core (the AI client, the
// system services) or that the platform provides (the displays). The state reaches each one
// only through these interfaces, so the core never links what sits above it and tests hand in
// their own. Each interface has a default that does nothing, for a service not wired in yet.

// The usage events.
class UsageEvents {
public:
    virtual ~UsageEvents() = default;
    // Sends the "pageview" event; never fails.
    virtual QCoro::Task<void> pageview() = 0;
    // Sends a named event; never fails.
    virtual QCoro::Task<void> event(QString name) = 0;
};

class NoUsageEvents final : public UsageEvents {
public:
    QCoro::Task<void> pageview() override;
    QCoro::Task<void> event(QString name) override;
};

// Run at login.
class RunAtLogin {
public:
    virtual ~RunAtLogin() = default;
    // Whether the program is registered; false on any error.
    virtual QCoro::Task<bool> isEnabled() = 0;
    // Rewrites the registration so it names the running program; errors are dropped.
    virtual QCoro::Task<void> ensureUpdated() = 0;
    // Registers (on) or unregisters (off); true when that worked, false on any failure.
    virtual QCoro::Task<bool> setEnabled(bool on) = 0;
};

// Never registered; refuses every change.
class NoRunAtLogin final : public RunAtLogin {
public:
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> ensureUpdated() override;
    QCoro::Task<bool> setEnabled(bool on) override;
};

// What one AI generation is asked to make.
struct AiGenerateOptions {
    QString output; // the result file; written only when the whole image arrived
    int width = 0;  // size to ask for, in pixels
    int height = 0;
    qint64 seed = 0;                          // non-negative
    QString filenamePrefix;                   // where the server files its own copy
    std::function<void(int)> onQueuePosition; // once per poll cycle; 0: running or not queued
};

// The AI server client, held by the state and by each AI job that uses it.
class AiClient {
public:
    virtual ~AiClient() = default;
    // Makes the result from the input picture and gives `options.output` once it is complete
    // there. A failure is an exception.
    virtual QCoro::Task<QString> generate(QString input, AiGenerateOptions options) = 0;
};

// A client with no server behind it: every job fails as not configured.
class NoAiClient final : public AiClient {
public:
    QCoro::Task<QString> generate(QString input, AiGenerateOptions options) override;
};

class AiClientFactory {
public:
    virtual ~AiClientFactory() = default;
    virtual std::shared_ptr<AiClient> create(QString baseUrl, Duration timeout) = 0;
};

// Makes clients that cannot reach any server.
class NoAiClients final : public AiClientFactory {
public:
    std::shared_ptr<AiClient> create(QString baseUrl, Duration timeout) override;
};

// The update checker: finds a newer installer on the update site, fetches it and starts it.
class UpdateChecker {
public:
    virtual ~UpdateChecker() = default;
    // Never fails: a failure comes back as the result's error.
    virtual QCoro::Task<UpdateCheck> check() = 0;
    // Fetches the named installer into the data folder and gives the file; fails on any error.
    virtual QCoro::Task<QString> download(QString fileName) = 0;
    // Checks the downloaded installer and starts it, returning once it runs; fails when the
    // file is refused or cannot be started.
    virtual QCoro::Task<void> apply(QString file) = 0;
};

// Finds nothing and installs nothing.
class NoUpdateChecker final : public UpdateChecker {
public:
    QCoro::Task<UpdateCheck> check() override;
    QCoro::Task<QString> download(QString fileName) override;
    QCoro::Task<void> apply(QString file) override;
};

class UpdateCheckerFactory {
public:
    virtual ~UpdateCheckerFactory() = default;
    virtual std::unique_ptr<UpdateChecker> create(QString baseUrl) = 0;
};

// Makes checkers that never find anything.
class NoUpdateCheckers final : public UpdateCheckerFactory {
public:
    std::unique_ptr<UpdateChecker> create(QString baseUrl) override;
};

// The displays, in the platform's order, each with its size in pixels. May fail.
class MonitorSource {
public:
    virtual ~MonitorSource() = default;
    virtual QList<QSizeF> displays() = 0;
};

// A list given up front: the window's screens, or a test's.
class FixedMonitors final : public MonitorSource {
public:
    explicit FixedMonitors(QList<QSizeF> sizes)
        : _sizes(std::move(sizes)) {}
    QList<QSizeF> displays() override { return _sizes; }

private:
    QList<QSizeF> _sizes;
};

// The picture cache: a webcam's current picture as a file in the data folder.
class PictureCache {
public:
    virtual ~PictureCache() = default;
    // The cached file; with force, fetched afresh even when recent. A failure is an exception;
    // DownloadAbandoned when `wanted` (empty: always) said no, and every other caller of the same
    // download did too, before the picture was in.
    virtual QCoro::Task<QString> getOrDownload(Webcam webcam, bool force, ImageCache::Wanted wanted) = 0;
};

// Everything the state is built with. An empty member takes the default above (no displays
// reported means the fallback monitor; the picture cache defaults to the downloading one).
struct AppCollaborators {
    std::shared_ptr<UsageEvents> usageEvents;
    std::shared_ptr<RunAtLogin> runAtLogin;
    std::shared_ptr<AiClientFactory> aiClients;
    std::shared_ptr<UpdateCheckerFactory> updateCheckers;
    std::shared_ptr<MonitorSource> monitors;
    std::unique_ptr<PictureCache> imageCache;
};

} // namespace vl
