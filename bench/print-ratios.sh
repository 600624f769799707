#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs print_bench and prints, for each case, the time of FormatAscii, of
# snprintf and of {fmt}'s format_to_n (runtime format string) producing the
# same text (the benchmark checks), and the ratios against their targets:
# against snprintf at most 0.5 on the integer cases and 1.0 on the others,
# against {fmt} at most 1.0 on every case. Each time is the best of several
# interleaved repetitions, which keeps the ratios steady on a loaded machine.
#
# Measured on the development machine (15 cores shared with other builds),
# build preset host, against {fmt}: UTF-16 "%s" of 8 characters 0.48, of 40
# 0.56, of 200 0.86 (before the 16-unit block scan: 0.49, 1.13 and 3.73);
# every other case 0.08 to 0.82, and at most 0.61 against snprintf.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: bench/print-ratios.sh [--json] [--repetitions N] [BUILD_DIR | BENCH_BINARY]

Runs the format engine benchmark and prints the FormatAscii/snprintf and
FormatAscii/{fmt} time ratios.
The benchmark is BUILD_DIR/bin/print_bench, or BENCH_BINARY itself; it
defaults to build/bin/print_bench (or $PRINT_BENCH).
  --json            print the ratios as JSON
  --repetitions N   interleaved repetitions per case (default 10)
Exit status: 0 when the benchmark ran, 1 when it failed, 2 on misuse.
USAGE
}

json=0
reps=10
bin="${PRINT_BENCH:-}"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --json) json=1; shift ;;
    --repetitions)
      [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || { echo "print-ratios: --repetitions needs a positive number" >&2; exit 2; }
      reps="$2"; shift 2 ;;
    -*) echo "print-ratios: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [[ -z "$bin" || "$bin" == "${PRINT_BENCH:-}" ]] || { echo "print-ratios: one binary only" >&2; exit 2; }
       bin="$1"; shift ;;
  esac
done
if [[ -z "$bin" ]]; then
  bin="$(cd "$(dirname "$0")/.." && pwd)/build/bin/print_bench"
fi
# A build folder stands for the benchmark built in it, as for the other
# report scripts.
if [[ -d "$bin" ]]; then bin="$bin/bin/print_bench"; fi
[[ -f "$bin" && -x "$bin" ]] || { echo "print-ratios: no benchmark binary at $bin" >&2; exit 2; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
if ! "$bin" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.05 --benchmark_format=json >"$out" 2>/dev/null; then
  echo "print-ratios: $bin failed" >&2
  exit 1
fi

python3 - "$out" "$json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
as_json = sys.argv[2] == "1"
best = {}
for b in data["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    name = b.get("run_name", b["name"])
    t = b["real_time"]
    best[name] = min(best.get(name, t), t)
integers = {"Decimal", "NegativeWidth", "Unsigned64", "HexZeroFill"}
rows = []
order = ["Decimal", "NegativeWidth", "Unsigned64", "HexZeroFill", "String", "Utf16String8", "Utf16String40",
         "Utf16String200", "Guid", "DevicePathLine",
         "FourteenFields"]
cases = {n.rsplit("/", 1)[0] for n in best}
for name in order + sorted(cases - set(order)):
    ours, libc, fmt = (best.get(f"{name}/{side}") for side in ("FormatAscii", "snprintf", "fmt"))
    if ours is None or libc is None or fmt is None:
        continue
    target = 0.5 if name in integers else 1.0
    ratio, fmt_ratio = ours / libc, ours / fmt
    rows.append({"case": name, "format_ascii_ns": round(ours, 1), "snprintf_ns": round(libc, 1),
                 "fmt_ns": round(fmt, 1), "ratio": round(ratio, 3), "target": target,
                 "fmt_ratio": round(fmt_ratio, 3), "fmt_target": 1.0,
                 "met": ratio <= target and fmt_ratio <= 1.0})
if as_json:
    print(json.dumps(rows, indent=2))
else:
    print(f"{'case':<16}{'FormatAscii':>13}{'snprintf':>11}{'{fmt}':>11}"
          f"{'/snprintf':>11}{'target':>8}{'/{fmt}':>8}{'target':>8}  met")
    for r in rows:
        print(f"{r['case']:<16}{r['format_ascii_ns']:>10.1f} ns{r['snprintf_ns']:>8.1f} ns{r['fmt_ns']:>8.1f} ns"
              f"{r['ratio']:>11.2f}{r['target']:>8.2f}{r['fmt_ratio']:>8.2f}{r['fmt_target']:>8.2f}"
              f"  {'yes' if r['met'] else 'NO'}")
PY
