#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Counts the driver's own instructions in the arrival of the default
# scenario with valgrind's callgrind and compares them with the target of
# 20,000 instructions.
#
# Collection is on only inside OnPassThruArrival (both notification runs of
# the default scenario: the entry's own signal, which finds no handle, and
# the arrival of the drive). Of what is collected, only the instructions of
# driver code count (policy/, pch/, platform/, print/, devpath/): the
# simulated firmware, the hardware models, the trace and the C library stand
# for what the platform does, not for the driver. Device waits are excluded
# the same way: in the default scenario the drive answers at once and every
# sideband message completes on its first status read, so no polling loop
# runs beyond its first pass.
#
# Usage: bench/arrival-report.sh [BUILD_DIR]   (default: build)
set -euo pipefail
usage() { echo "usage: bench/arrival-report.sh [BUILD_DIR]   (default: build; needs BUILD_DIR/bin/arrival_bench)"; }
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  -*) echo "arrival-report: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
build=${1:-build}
bin="$build/bin/arrival_bench"
[ -x "$bin" ] || { echo "arrival-report: $bin not found; build target arrival_bench first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "arrival-report: valgrind not found" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='OnPassThruArrival*' \
  "$bin" --one-run >/dev/null 2>&1 || { echo "arrival-report: the default scenario did not run its whole road" >&2; exit 1; }
callgrind_annotate --auto=no --inclusive=no --threshold=100 "$out" 2>/dev/null | python3 -c '
import re, sys
driver = re.compile(r"(^|/)(policy|pch|platform|print|devpath)/[^:/]+:")
total = 0
ours = []
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S.*)$", line)
    if not m:
        continue
    count = int(m.group(1).replace(",", ""))
    where = m.group(2)
    if where.startswith("PROGRAM TOTALS"):
        total = count
        continue
    path, _, function = where.partition(":")
    if driver.search(path + ":") and not function.startswith(("sim::", "std::")):
        ours.append((count, path.split("/work/main/")[-1] if "/work/main/" in path else path,
                     re.sub(r"\s*\[.*\]$", "", function)))
own = sum(c for c, _, _ in ours)
print("One arrival of the default scenario, instructions (callgrind Ir)")
print(f"  collected in OnPassThruArrival, simulator included {total:>10,}")
print(f"  driver code only                                  {own:>10,}")
verdict = "met" if own <= 20000 else "NOT met"
print(f"  target: at most 20,000 -> {verdict}")
print()
print("  by function")
for c, p, f in sorted(ours, reverse=True):
    print(f"  {c:>8,}  {p}:{f}")
sys.exit(0 if own <= 20000 else 1)
'
