#!/bin/sh
# Runs a program under valgrind's memcheck, failing on any uninitialised
# read or invalid access it reports (and on the program's own failure).
# Exits 77, which CTest counts as skipped, when valgrind is not installed.
# Usage: valgrind-run.sh PROGRAM [ARGUMENTS...]
case "${1:-}" in
  --help | -h | "")
    echo "usage: valgrind-run.sh PROGRAM [ARGUMENTS...]   (exit 77 when valgrind is missing)"
    [ -n "${1:-}" ] && exit 0
    exit 2 ;;
esac
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed (scripts/deps installs it); skipped" >&2
  exit 77
fi
exec valgrind --quiet --error-exitcode=1 --track-origins=yes "$@"
