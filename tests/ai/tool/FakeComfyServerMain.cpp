#include <cstdio>

#include <QCoreApplication>

#include "FakeComfyServer.h"

// The fake AI server on its own, for running the program against it by hand: every prompt waits
// two polls in the queue, runs for one and then delivers a PNG of the size its workflow asked for.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vl::test::FakeComfyServer server;
    using Phase = vl::test::FakeComfyServer::Phase;
    server.setPhases({Phase::pending(2), Phase::pending(1), Phase::running(), Phase::completed()});
    std::printf("Fake ComfyUI server at %s\n", server.baseUrl().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
