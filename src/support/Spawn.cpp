/*
 * Keeps one count of spawned tasks still running, raised as each starts and lowered when its
 * wrapper finishes.
 */
#include "support/Spawn.h"

namespace vl {

namespace {
int running = 0;
}

void detail::spawnStarted() {
    ++running;
}

void detail::spawnFinished() {
    --running;
}

int spawnedRunning() {
    return running;
}

} // namespace vl
