#!/bin/sh
# Runs the idle benchmark of a build tree (default build/rel) where it can reach only loopback
# and has a session bus of its own: bench/idle/run.sh [build dir] [settle s] [measured s] [starts]
here=$(dirname "$0")
build=${1:-build/rel}
[ $# -gt 0 ] && shift
exec "$here/../../tests/ui/smoke/in-desktop.sh" "$build/idle_bench" "$@"
