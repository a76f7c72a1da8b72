#!/bin/sh
# Runs the idle benchmark of a build tree (default build/bench, made by
# `cmake --preset bench && cmake --build --preset bench`) where it can reach only loopback and
# has a session bus of its own: bench/idle/run.sh [build dir] [settle s] [measured s] [starts]
here=$(dirname "$0")
build=${1:-build/bench}
[ $# -gt 0 ] && shift
if [ ! -x "$build/idle_bench" ]; then
    echo "idle: no $build/idle_bench; build it with: cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
fi
exec "$here/../../tests/ui/smoke/in-desktop.sh" "$build/idle_bench" "$@"
