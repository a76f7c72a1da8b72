#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

#include "support/TestWait.h"

namespace vl::fuzz {

// Once per process, from LLVMFuzzerInitialize: the application object and a scratch folder
// that holds the data folder (LOCALAPPDATA and HOME point into it), so no input ever writes a
// file outside it.
void start();

// The scratch folder, and a file written in it.
QString scratch();
QString writeScratch(const QString& name, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Prints what broke and aborts, which libFuzzer records as a crash with this input.
[[noreturn]] void fail(const char* what);

// Delivers the queued events once, deferred deletions included, without sleeping.
void pumpEvents();

// Runs the task to its end on the event loop and gives its result or rethrows its failure.
// `step` runs between rounds while the task is suspended (a FakeClock advance, for instance).
// A task still running after `rounds` rounds is a hang, and fails.
template <typename T>
T run(QCoro::Task<T> task, const std::function<void()>& step = {}, int rounds = 100000) {
    auto out = std::make_shared<test::detail::Outcome<T>>();
    test::detail::capture<T>(std::move(task), out);
    for (int i = 0; !out->done; ++i) {
        if (i == rounds) {
            fail("task did not finish");
        }
        pumpEvents();
        if (!out->done && step) {
            step();
        }
    }
    if (out->error) {
        std::rethrow_exception(out->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*out->value);
    }
}

} // namespace vl::fuzz
