#!/bin/sh
# Checks a Windows program's file header with objdump: a 64-bit image (PE32+, x86-64) of the
# GUI subsystem, so Windows gives it no console of its own.
# Usage: check-pe-header.sh <objdump> <program.exe>
set -eu
header=$("$1" -p "$2")
fail=0
check() {
  if ! printf '%s\n' "$header" | grep -Eq "$1"; then
    echo "$2: no line matching '$1'" >&2
    fail=1
  fi
}
check 'file format pei-x86-64' "not an x86-64 image"
check '^Magic[[:space:]]+020b' "not PE32+"
check '^Subsystem[[:space:]]+00000002' "not the GUI subsystem"
exit $fail
