#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "support/Clock.h"

namespace vl {

// What one run of an external program gave.
struct ProcessResult {
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs external programs with an argument list, never through a shell, so no argument can
// change what the program is asked to do. Desktop back-ends take it so tests can check the exact
// argument lists they hand over.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Runs the program to its end and gives its exit code and output; the event loop keeps
    // turning meanwhile. Fails with IoError when it cannot be started, crashes or does not finish
    // in time; a non-zero exit code is a result.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;
};

// The runner backed by QProcess. A program still running after 30 s on the clock is killed.
class SystemProcessRunner final : public ProcessRunner {
public:
    explicit SystemProcessRunner(Clock& clock = Clock::system())
        : _clock(clock) {}

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;

private:
    Clock& _clock;
};

// Runs the program and gives its standard output; a non-zero exit code fails with IoError
// "<program> failed: " + its standard error text (or its exit code when it wrote nothing there).
QCoro::Task<QByteArray> runChecked(ProcessRunner& runner, QString program, QStringList arguments);

} // namespace vl
