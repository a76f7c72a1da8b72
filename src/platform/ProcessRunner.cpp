#include "platform/ProcessRunner.h"

#include <chrono>

#include <QProcess>

#include "support/Errors.h"
#include "support/Latch.h"

namespace vl {

namespace {
// A desktop tool answers in well under a second; the limit only keeps a wedged one from holding
// up the wallpaper for good.
constexpr Duration finishLimit = std::chrono::seconds(30);
// The words Qt's own blocking wait gives when its time runs out.
const QString timedOutText = QStringLiteral("Process operation timed out");
} // namespace

QCoro::Task<ProcessResult> SystemProcessRunner::run(QString program, QStringList arguments) {
    // The latches outlive the process: a process destroyed while still running is killed and
    // waited for, and its last signals must find them.
    Latch ended;   // the program ended, or never started
    Latch settled; // the same, or the limit passed
    bool failedToStart = false;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Nothing is fed in; a tool that would read its input sees the end at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    QObject::connect(&process, &QProcess::finished, [&ended, &settled] {
        ended.open();
        settled.open();
    });
    QObject::connect(&process, &QProcess::errorOccurred,
                     [&ended, &settled, &failedToStart](QProcess::ProcessError error) {
                         // A crash is followed by `finished`; only a failed start ends without it.
                         if (error == QProcess::FailedToStart) {
                             failedToStart = true;
                             ended.open();
                             settled.open();
                         }
                     });
    const std::unique_ptr<Timer> limit = _clock.singleShot(finishLimit, [&settled] { settled.open(); });
    process.start();
    co_await settled.wait();

    if (failedToStart) {
        throw IoError(QStringLiteral("Cannot run %1: %2").arg(program, process.errorString()));
    }
    if (!ended.isOpen()) {
        process.kill();
        co_await ended.wait();
        throw IoError(QStringLiteral("%1 did not finish: %2").arg(program, timedOutText));
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        throw IoError(QStringLiteral("%1 crashed: %2")
                          .arg(program, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    }
    ProcessResult result{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    co_return result;
}

QCoro::Task<QByteArray> runChecked(ProcessRunner& runner, QString program, QStringList arguments) {
    const ProcessResult result = co_await runner.run(program, arguments);
    if (result.exitCode != 0) {
        const QString text = QString::fromLocal8Bit(result.standardError).trimmed();
        throw IoError(text.isEmpty()
                          ? QStringLiteral("%1 failed with exit code %2").arg(program).arg(result.exitCode)
                          : QStringLiteral("%1 failed: %2").arg(program, text));
    }
    QByteArray output = result.standardOutput;
    co_return output;
}

} // namespace vl
