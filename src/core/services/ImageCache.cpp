#include "core/services/ImageCache.h"

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "core/services/WebcamService.h"
#include "core/utils/AppPaths.h"
#include "support/AtomicFile.h"
#include "support/Latch.h"
#include "support/Spawn.h"

namespace vl {

namespace {

constexpr qint64 freshSeconds = 300;
// One download for whoever came first, and one for a forced call that must not take a picture
// asked for before it: each can hold a whole picture in memory.
constexpr std::size_t maxRunningPerFile = 2;

QString failedText(const QString& uri) {
    return QStringLiteral("Failed to download ") + uri;
}

// Resumes the coroutine from the event loop once the code that is running now has returned to it.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) const {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an event loop there is nothing to wait for.
        return app && QMetaObject::invokeMethod(
                          app, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

DownloadAbandoned::DownloadAbandoned(const QString& uri)
    : StateError(failedText(uri) + QStringLiteral(": nobody waits for the picture any more")) {}

struct ImageCache::Downloads {
    struct Waiter {
        Wanted wanted;
        std::shared_ptr<Latch> done;
    };

    // One transfer into a cache file and everyone waiting for it.
    struct Download {
        QString target;
        Webcam webcam;
        bool requested = false; // its request may have reached the webcam
        // Given up once nobody wanted it: it ends a turn or more later, and a call meanwhile
        // must not join it.
        bool abandoned = false;
        std::vector<Waiter> waiters;
        std::exception_ptr failure;

        bool wanted() const {
            return std::any_of(waiters.cbegin(), waiters.cend(),
                               [](const Waiter& w) { return !w.wanted || w.wanted(); });
        }
    };

    // The downloads of a file that run and those that wait for a place, oldest first.
    struct OfFile {
        std::vector<std::shared_ptr<Download>> running;
        std::deque<std::shared_ptr<Download>> next;
    };

    explicit Downloads(Clock& clock)
        : clock(clock) {}

    // The download a call joins: a new one, queued or to be started by the caller, when there is
    // none it may join.
    struct Joined {
        std::shared_ptr<Download> download;
        bool start = false;
    };
    Joined join(const QString& target, const Webcam& webcam, bool force);
    static QCoro::Task<void> run(std::shared_ptr<Downloads> all, std::shared_ptr<Download> download);

    Clock& clock;
    QHash<QString, OfFile> files;
};

ImageCache::Downloads::Joined ImageCache::Downloads::join(const QString& target, const Webcam& webcam,
                                                          bool force) {
    OfFile& of = files[target];
    const auto sameAddress = [&webcam](const std::shared_ptr<Download>& d) {
        return d->webcam.uri == webcam.uri;
    };
    const auto running = std::find_if(of.running.cbegin(), of.running.cend(), [&](const auto& d) {
        return sameAddress(d) && !d->abandoned && (!force || !d->requested);
    });
    if (running != of.running.cend()) {
        return {*running};
    }
    // Nothing queued has asked yet, so a forced call may join it too.
    const auto queued = std::find_if(of.next.cbegin(), of.next.cend(), sameAddress);
    if (queued != of.next.cend()) {
        return {*queued};
    }
    auto download = std::make_shared<Download>();
    download->target = target;
    download->webcam = webcam;
    if (of.running.size() < maxRunningPerFile) {
        of.running.push_back(download);
        return {download, true};
    }
    of.next.push_back(download);
    return {download};
}

QCoro::Task<void> ImageCache::Downloads::run(std::shared_ptr<Downloads> all,
                                             std::shared_ptr<Download> download) {
    // Callers in the turn that started the download may still join it, forced ones too: the request
    // goes out after their calls.
    co_await NextTurn{};
    const QString uri = download->webcam.uri;
    try {
        if (!download->wanted()) {
            throw DownloadAbandoned(uri);
        }
        download->requested = true;
        // The transfer ends once told no, whoever joins afterwards.
        const Wanted wanted = [download] {
            download->abandoned = download->abandoned || !download->wanted();
            return !download->abandoned;
        };
        const std::optional<QByteArray> body =
            co_await WebcamService::download(all->clock, download->webcam, wanted);
        if (!body) {
            if (download->abandoned) {
                throw DownloadAbandoned(uri);
            }
            throw StateError(failedText(uri));
        }
        // Written beside the target and renamed over it: a failed write leaves the old picture.
        writeFileAtomic(download->target, *body);
    } catch (...) {
        download->failure = std::current_exception();
    }

    OfFile& of = all->files[download->target];
    of.running.erase(std::find(of.running.begin(), of.running.end(), download));
    for (const Waiter& waiter : download->waiters) {
        waiter.done->open();
    }
    if (!of.next.empty()) {
        const std::shared_ptr<Download> next = of.next.front();
        of.next.pop_front();
        of.running.push_back(next);
        spawn(run(all, next));
    } else if (of.running.empty()) {
        all->files.remove(download->target);
    }
}

ImageCache::ImageCache(Clock& clock)
    : _downloads(std::make_shared<Downloads>(clock)) {}

ImageCache::~ImageCache() = default;

QCoro::Task<QString> ImageCache::getOrDownload(Webcam webcam, bool force, Wanted wanted) {
    const QString dir = AppPaths::dataDir();
    if (!QDir().mkpath(dir)) {
        throw IoError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(dir)));
    }
    const QString target = joinPath(dir, webcam.fileName());

    if (!force) {
        const QFileInfo info(target);
        if (info.exists()) {
            // Truncated toward zero, so a file from the future counts as fresh.
            const qint64 age = info.lastModified().msecsTo(_downloads->clock.now()) / 1000;
            if (age < freshSeconds) {
                co_return target;
            }
            QFile stale(target);
            if (!stale.remove()) {
                throw IoError(QStringLiteral("Cannot delete %1: %2")
                                  .arg(QDir::toNativeSeparators(target), stale.errorString()));
            }
        }
    }

    const Downloads::Joined joined = _downloads->join(target, webcam, force);
    const std::shared_ptr<Downloads::Download> download = joined.download;
    const auto done = std::make_shared<Latch>();
    download->waiters.push_back({std::move(wanted), done});
    if (joined.start) {
        spawn(Downloads::run(_downloads, download));
    }
    co_await done->wait();
    if (download->failure) {
        std::rethrow_exception(download->failure);
    }
    // A copy: the task would move a named member away, and every waiter returns the same one.
    co_return QString(download->target);
}

} // namespace vl
