#!/usr/bin/env bash
# Runs the device path text benchmark and prints its two tables: the NVMe
# boot path against one snprintf call, and the cost per node by path length.
# Usage: bench/devpath-report.sh [BUILD_DIR]   (default: build)
set -euo pipefail
usage() { echo "usage: bench/devpath-report.sh [BUILD_DIR]   (default: build; needs BUILD_DIR/bin/devpath_bench)"; }
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  -*) echo "devpath-report: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
build=${1:-build}
bin="$build/bin/devpath_bench"
[ -x "$bin" ] || { echo "devpath-report: $bin not found; build target devpath_bench first" >&2; exit 2; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
# Medians of five runs each, so that a busy machine disturbs the ratio less.
"$bin" --benchmark_format=json --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$json" 2>/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale
ours = runs["BM_NvmeBootPath_FormatDevicePath"]
ref = runs["BM_NvmeBootPath_Snprintf"]
print("PciRoot/Pci/Pci/NVMe/HD/file path, identical text (medians of 5 runs)")
print(f"  {'FormatDevicePath':<18}{ns(ours):>10.0f} ns   pool calls {ours['pool_calls']:.0f}")
print(f"  {'snprintf':<18}{ns(ref):>10.0f} ns")
ratio = ns(ours) / ns(ref)
print(f"  ratio {ratio:.2f}x (target: within 3x) -> {'met' if ratio <= 3 else 'NOT met'}")
print()
print("Cost per node")
print(f"  {'nodes':>6} {'total us':>12} {'ns/node':>10} {'pool calls/node':>16}")
for name, b in runs.items():
    if not name.startswith("BM_PathOfNodes/"):
        continue
    n = int(b["nodes"])
    print(f"  {n:>6} {ns(b)/1e3:>12.1f} {ns(b)/n:>10.0f} {b['pool_calls_per_node']:>16.3f}")
PY
