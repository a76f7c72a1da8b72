// The web-engine tests' own main: a copy of everything the process and the page processes it
// starts print, so a test can check that no output carries the map key. Nothing of GL or the web
// engine is set up here: the 3D view finds its own way to them, as in the program.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include <QApplication>

#include "support/TempDataDir.h"
#include <gtest/gtest.h>

namespace vl::test {

namespace {
std::mutex outputLock;
std::string output;
} // namespace

std::string capturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    const std::lock_guard lock(outputLock);
    return output;
}

} // namespace vl::test

namespace {

// Passes every byte written to standard output and error on to the real standard output,
// keeping a copy. The render processes inherit the pipe, so their lines are caught too.
class OutputTee {
public:
    OutputTee() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        _realOut = dup(STDOUT_FILENO);
        _read = fds[0];
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        setvbuf(stdout, nullptr, _IOLBF, 0);
        setvbuf(stderr, nullptr, _IONBF, 0);
        _reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(_read, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                {
                    const std::lock_guard lock(vl::test::outputLock);
                    vl::test::output.append(buffer, static_cast<size_t>(n));
                }
                ssize_t done = 0;
                while (done < n) {
                    const ssize_t w = write(_realOut, buffer + done, static_cast<size_t>(n - done));
                    if (w <= 0) {
                        break;
                    }
                    done += w;
                }
            }
        });
    }
    ~OutputTee() {
        if (_read < 0) {
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // Back to the real output; helper processes that still hold the pipe must not keep
        // the reader (and so the exit) waiting.
        dup2(_realOut, STDOUT_FILENO);
        dup2(_realOut, STDERR_FILENO);
        _reader.detach();
    }

private:
    int _read = -1;
    int _realOut = -1;
    std::thread _reader;
};

} // namespace

int main(int argc, char** argv) {
    vl::test::clearProxyEnvironment();
    OutputTee tee;
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
