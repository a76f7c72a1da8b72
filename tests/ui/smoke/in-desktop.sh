#!/bin/sh
# Runs a command in a network namespace with only loopback (in-netns.sh) and there on a
# session bus of its own, so a start of the real program meets no desktop of the caller's.
exec "$(dirname "$0")/in-netns.sh" dbus-run-session -- "$@"
