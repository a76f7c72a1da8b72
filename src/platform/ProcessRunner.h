#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

    // Runs the program to its end and gives its exit code and output. Fails with IoError when it
    // cannot be started, crashes or does not finish in time; a non-zero exit code is a result.
    virtual ProcessResult run(const QString& program, const QStringList& arguments) = 0;
};

// The runner backed by QProcess. Blocks until the program ends (at most 30 s).
class SystemProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const QString& program, const QStringList& arguments) override;
};

// Runs the program and gives its standard output; a non-zero exit code fails with IoError
// "<program> failed: " + its standard error text (or its exit code when it wrote nothing there).
QByteArray runChecked(ProcessRunner& runner, const QString& program, const QStringList& arguments);

} // namespace vl
