#include "platform/ProcessRunner.h"

#include <QProcess>

#include "support/Errors.h"

namespace vl {

namespace {
// A desktop tool answers in well under a second; the limit only keeps a wedged one from
// freezing the program for good.
constexpr int finishLimitMs = 30000;
} // namespace

ProcessResult SystemProcessRunner::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted()) {
        throw IoError(QStringLiteral("Cannot run %1: %2").arg(program, process.errorString()));
    }
    // Nothing is fed in; a tool that would read its input sees the end at once instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(finishLimitMs)) {
        const QString text = process.errorString();
        process.kill();
        process.waitForFinished();
        throw IoError(QStringLiteral("%1 did not finish: %2").arg(program, text));
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        throw IoError(QStringLiteral("%1 crashed: %2")
                          .arg(program, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray runChecked(ProcessRunner& runner, const QString& program, const QStringList& arguments) {
    ProcessResult result = runner.run(program, arguments);
    if (result.exitCode != 0) {
        const QString text = QString::fromLocal8Bit(result.standardError).trimmed();
        throw IoError(text.isEmpty()
                          ? QStringLiteral("%1 failed with exit code %2").arg(program).arg(result.exitCode)
                          : QStringLiteral("%1 failed: %2").arg(program, text));
    }
    return result.standardOutput;
}

} // namespace vl
