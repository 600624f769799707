#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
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
# PORTPOLICY_VALGRIND_LEAN=1 leaves out origin tracking and inline frames:
# every error is still found and fails the run, only its report says less
# about where an uninitialised value came from (run again without it to see).
# It keeps a long run (several scenario files, each a forked run) short.
if [ "${PORTPOLICY_VALGRIND_LEAN:-}" = 1 ]; then
  exec valgrind --quiet --error-exitcode=1 --read-inline-info=no "$@"
fi
exec valgrind --quiet --error-exitcode=1 --track-origins=yes "$@"
