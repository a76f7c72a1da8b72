#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "platform/FileLock.h"
#include "support/Clock.h"

class QTcpServer;
class QTcpSocket;

namespace vl {

// Lets one instance of the program run per user. The running instance holds the lock on
// "app.lock" in the data folder and listens on a loopback port that "instance.json" beside it
// records, together with a random token; a later start hands the running instance its
// command-line arguments as one JSON line and ends.
//
// The lock decides, never the file: only a start that finds the lock held reads "instance.json".
// A file left behind by a crash whose port another program now uses can therefore never keep
// the program from starting. Other local users' processes can reach the same loopback port: the
// listener closes their connections as soon as it takes them. The token keeps the rest of our
// own user's programs (a page in a browser, say) from driving our window.
class SingleInstanceService : public QObject {
    Q_OBJECT
public:
    // Called with the arguments of a later start; its result is not waited for. It may throw,
    // which the later start is told as "error". Any captures are fine, but a lambda written
    // inside the co_await of acquire is destroyed twice by GCC 12: name it first
    // (scripts/check-coroutines).
    using ActivateCallback = std::function<void(QStringList args)>;

    // Longest request line the running instance buffers before it drops the connection.
    static constexpr qsizetype maxLineBytes = 64 * 1024;

    SingleInstanceService(QString dataDir, Clock& clock);
    ~SingleInstanceService() override;

    // The process-wide guard over AppPaths::dataDir() on the system clock.
    static SingleInstanceService& instance();

    // True: this process is the running instance (also when the guard could not be set up, in
    // which case it runs unguarded). False: another instance runs and was handed `args`; the
    // caller ends the process with exit code 0.
    QCoro::Task<bool> acquire(QStringList args, ActivateCallback onActivate);
    // Ends the guard: stops listening, deletes "instance.json", unlocks. Never fails.
    QCoro::Task<void> release();

    const QString dataDir;
    std::unique_ptr<FileLock> lock;
    std::unique_ptr<QTcpServer> server;
    std::optional<QString> infoFile;

private:
    QCoro::Task<bool> _notifyExistingInstance(QString infoFile, QStringList args);
    void _handleClient(QTcpSocket* socket, ActivateCallback onActivate);
    void _releaseNow();

    Clock& _clock;
    QByteArray _token;
    // Activation connections open now; shared with each one's clean-up, which may run after us.
    std::shared_ptr<int> _clients = std::make_shared<int>(0);
};

} // namespace vl
