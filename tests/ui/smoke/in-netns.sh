#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so a start of the
# real program can reach nothing beyond this machine. Without root a user namespace grants it.
if [ "$(id -u)" = 0 ]; then opt=-n; else opt=-rn; fi
exec unshare $opt sh -c 'ip link set lo up && exec "$@"' sh "$@"
