#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the device path text benchmark and prints its two tables: each sample
# path against one snprintf call producing the same text (the benchmark
# checks), and the cost per node by path length. Each time is the best of
# several interleaved repetitions, which keeps the ratios steady on a loaded
# machine.
#
# Measured on the development machine (15 cores shared with other builds,
# load 13 to 20), build preset host: devpath-text on 100,000 arguments
# 51.4 ms against printf's 42.3 ms (1.22), and 48.8 against 38.4 (1.27);
# --file on 65,536 nodes 10.8 ms against 8.3 (1.29), and 6.9 against 6.4
# (1.08); peak memory 3,896 / 8,568 KiB for 10,000 / 100,000 arguments
# against printf's 2,288 / 6,916 KiB, 0 bytes a path beyond printf's growth.
# Over twelve later runs at load 12 to 25: 1.14 to 1.48 on the arguments
# (most 1.2), 1.08 to 1.42 on the file (most 1.2 to 1.35).
# Before the tool reused its buffers and wrote in blocks: 1.53 to 1.61 and
# 1.72 to 1.77. Where a large file's time went: about a thousand page
# faults (4 MiB of doubling text buffers, each zeroed when made; 2.5 us a
# fault on this virtual machine), now about three hundred with 2 MiB pages
# for buffers of 512 KiB and more; the instructions (callgrind, 85.6 M
# before, 63.3 M now, printf 32.6 M): the format engine 28 M (27%), text
# escaping 12 M (14%, now 1 M), malloc and free behind the pool 19 M (now
# 6 M in the pool's own tables), the converter's walk and node copies 12 M.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: bench/devpath-report.sh [--json] [--repetitions N] [BUILD_DIR]

Runs BUILD_DIR/bin/devpath_bench (default BUILD_DIR: build) and prints:
  - for each sample path, FormatDevicePath against one snprintf of the same
    text; targets: the NVMe boot path at most 1.3x, the others at most 1.5x;
  - ns per node for paths of 8 to 65,536 nodes, with the pool calls per
    node; target: the largest per-node cost at most 1.5x the smallest;
  - when BUILD_DIR/bin/devpath-text exists, the tool on 100,000 hex
    arguments (PciRoot/Pci paths) against /usr/bin/printf '%s\n' of their
    texts, whole runs, best of the same interleaved repetitions, and
    --file on one path of 65,536 nodes against printf of its text; target:
    at most 1.5x each. And its peak memory (with /usr/bin/time, package "time") for
    10,000 and 100,000 arguments against printf given the same arguments:
    target: no more than 64 bytes per path beyond printf's growth, which is
    the arguments themselves (flat in the number of paths).
  --json            print the figures as JSON
  --repetitions N   interleaved repetitions per benchmark (default 10)
Exit status: 0 when the benchmark ran, 1 when it failed, 2 on misuse.
USAGE
}
json=0
reps=10
build=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --json) json=1; shift ;;
    --repetitions)
      [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || { echo "devpath-report: --repetitions needs a positive number" >&2; exit 2; }
      reps="$2"; shift 2 ;;
    -*) echo "devpath-report: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [[ -z "$build" ]] || { echo "devpath-report: one build folder only" >&2; exit 2; }
       build="$1"; shift ;;
  esac
done
build=${build:-build}
bin="$build/bin/devpath_bench"
[ -x "$bin" ] || { echo "devpath-report: $bin not found; build target devpath_bench first" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! "$bin" --benchmark_format=json --benchmark_min_time=0.05 --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true >"$out" 2>/dev/null; then
  echo "devpath-report: $bin failed" >&2
  exit 1
fi
python3 - "$out" "$json" "$build/bin/devpath-text" "$reps" <<'PY'
import json, os, resource, shutil, subprocess, sys, time
data = json.load(open(sys.argv[1]))
as_json = sys.argv[2] == "1"
tool_bin, reps = sys.argv[3], int(sys.argv[4])
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
best = {}
for b in data["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    name = b.get("run_name", b["name"])
    t = b["real_time"] * scale[b["time_unit"]]
    if name not in best or t < best[name][0]:
        best[name] = (t, b)

samples = []
order = ["NvmeBoot", "Usb", "Sata", "MacIpv4Uri", "MacIpv6Uri"]
names = {n.split("/")[1] for n in best if n.startswith("Sample/")}
for name in order + sorted(names - set(order)):
    ours, ref = best.get(f"Sample/{name}/FormatDevicePath"), best.get(f"Sample/{name}/snprintf")
    if ours is None or ref is None:
        continue
    target = 1.3 if name == "NvmeBoot" else 1.5
    ratio = ours[0] / ref[0]
    samples.append({"path": name, "format_device_path_ns": round(ours[0], 1), "snprintf_ns": round(ref[0], 1),
                    "pool_calls": round(ours[1]["pool_calls"], 2), "ratio": round(ratio, 3), "target": target,
                    "met": ratio <= target})
nodes = []
for name, (t, b) in best.items():
    if name.startswith("Nodes/"):
        n = int(b["nodes"])
        nodes.append({"nodes": n, "total_us": round(t / 1e3, 1), "ns_per_node": round(t / n, 1),
                      "pool_calls_per_node": round(b["pool_calls_per_node"], 4)})
nodes.sort(key=lambda r: r["nodes"])
per_node = [r["ns_per_node"] for r in nodes]
spread = max(per_node) / min(per_node) if per_node else 0.0
flat = {"largest_over_smallest": round(spread, 3), "target": 1.5, "met": spread <= 1.5}

# The tool, whole runs. 100,000 arguments of 45 bytes need more than the
# default 2 MiB of argument space, which is a quarter of the stack limit.
tool = None
if os.access(tool_bin, os.X_OK):
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 64 << 20
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_STACK, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))
    hex_arg = "02010c00d041030a00000000" "01010600001c" "7fff0400"
    text = "PciRoot(0x0)/Pci(0x1C,0x0)"
    count = 100000
    tool_argv = [tool_bin] + [hex_arg] * count
    printf_argv = ["/usr/bin/printf", "%s\\n"] + [text] * count
    ours = subprocess.run(tool_argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    theirs = subprocess.run(printf_argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if ours.returncode != 0 or theirs.returncode != 0 or ours.stdout != theirs.stdout:
        print("devpath-report: devpath-text and printf texts differ", file=sys.stderr)
        sys.exit(1)
    def run_time(argv):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start
    best_tool = best_printf = float("inf")
    for r in range(reps):
        pair = [(tool_argv, True), (printf_argv, False)]
        for argv, is_tool in (pair if r % 2 == 0 else pair[::-1]):
            t = run_time(argv)
            if is_tool:
                best_tool = min(best_tool, t)
            else:
                best_printf = min(best_printf, t)
    ratio = best_tool / best_printf
    tool = {"arguments": count, "devpath_text_ms": round(best_tool * 1e3, 2), "printf_ms": round(best_printf * 1e3, 2),
            "ratio": round(ratio, 3), "target": 1.5, "met": ratio <= 1.5}
    # The large file: one path of 65,536 PCI nodes (--file), against printf
    # of its text (851,967 characters and a line feed).
    import tempfile
    large_nodes = 65536
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(bytes.fromhex("01010600001c") * large_nodes + bytes.fromhex("7fff0400"))
        large_file = f.name
    try:
        # In pieces of 64 KiB: one argument holds at most 128 KiB.
        large_text = "/".join(["Pci(0x1C,0x0)"] * large_nodes) + "\n"
        pieces = [large_text[k:k + 65536] for k in range(0, len(large_text), 65536)]
        file_argv = [tool_bin, "--file", large_file]
        file_printf = ["/usr/bin/printf", "%s"] + pieces
        got = subprocess.run(file_argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        want = subprocess.run(file_printf, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if got.returncode != 0 or got.stdout != want.stdout:
            print("devpath-report: devpath-text --file and printf texts differ", file=sys.stderr)
            sys.exit(1)
        best_file = best_file_printf = float("inf")
        for r in range(reps):
            pair = [(file_argv, True), (file_printf, False)]
            for argv, is_tool in (pair if r % 2 == 0 else pair[::-1]):
                t = run_time(argv)
                if is_tool:
                    best_file = min(best_file, t)
                else:
                    best_file_printf = min(best_file_printf, t)
    finally:
        os.unlink(large_file)
    file_ratio = best_file / best_file_printf
    tool["large_file"] = {"nodes": large_nodes, "devpath_text_ms": round(best_file * 1e3, 2),
                          "printf_ms": round(best_file_printf * 1e3, 2), "ratio": round(file_ratio, 3),
                          "target": 1.5, "met": file_ratio <= 1.5}
    gnu_time = shutil.which("time", path="/usr/bin")
    if gnu_time:
        def peak_kib(argv):
            r = subprocess.run([gnu_time, "-f", "%M"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               check=True)
            return int(r.stderr.decode().strip().splitlines()[-1])
        few, many = 10000, 100000
        peaks = {}
        for n in (few, many):
            peaks[("tool", n)] = min(peak_kib([tool_bin] + [hex_arg] * n) for _ in range(3))
            peaks[("printf", n)] = min(peak_kib(["/usr/bin/printf", "%s\\n"] + [hex_arg] * n) for _ in range(3))
        grow = lambda who: (peaks[(who, many)] - peaks[(who, few)]) * 1024 / (many - few)
        extra = grow("tool") - grow("printf")
        tool.update({"peak_kib_10000": peaks[("tool", few)], "peak_kib_100000": peaks[("tool", many)],
                     "printf_peak_kib_10000": peaks[("printf", few)],
                     "printf_peak_kib_100000": peaks[("printf", many)],
                     "bytes_per_path_beyond_printf": round(extra, 1), "memory_target": 64,
                     "memory_met": extra <= 64})

if as_json:
    print(json.dumps({"samples": samples, "nodes": nodes, "per_node_flat": flat, "devpath_text": tool}, indent=2))
    sys.exit(0)
print("Sample paths, identical text (best of the interleaved repetitions)")
print(f"  {'path':<12}{'FormatDevicePath':>18}{'snprintf':>12}{'pool calls':>12}{'ratio':>8}{'target':>8}  met")
for r in samples:
    print(f"  {r['path']:<12}{r['format_device_path_ns']:>15.0f} ns{r['snprintf_ns']:>9.0f} ns{r['pool_calls']:>12.0f}"
          f"{r['ratio']:>8.2f}{r['target']:>8.2f}  {'yes' if r['met'] else 'NO'}")
print()
print("Cost per node")
print(f"  {'nodes':>6} {'total us':>12} {'ns/node':>10} {'pool calls/node':>16}")
for r in nodes:
    print(f"  {r['nodes']:>6} {r['total_us']:>12.1f} {r['ns_per_node']:>10.0f} {r['pool_calls_per_node']:>16.3f}")
print(f"  largest/smallest ns per node {flat['largest_over_smallest']:.2f} (target {flat['target']:.1f})"
      f"  {'met' if flat['met'] else 'NOT met'}")
if tool:
    print()
    print(f"devpath-text, {tool['arguments']:,} hex arguments (PciRoot/Pci), identical text")
    print(f"  devpath-text {tool['devpath_text_ms']:9.1f} ms   printf {tool['printf_ms']:7.1f} ms"
          f"   ratio {tool['ratio']:.2f} (target 1.5)  {'met' if tool['met'] else 'NOT met'}")
    lf = tool["large_file"]
    print(f"devpath-text --file, one path of {lf['nodes']:,} nodes, identical text")
    print(f"  devpath-text {lf['devpath_text_ms']:9.1f} ms   printf {lf['printf_ms']:7.1f} ms"
          f"   ratio {lf['ratio']:.2f} (target 1.5)  {'met' if lf['met'] else 'NOT met'}")
    if "peak_kib_10000" in tool:
        print(f"  peak memory, 10,000 / 100,000 arguments: devpath-text {tool['peak_kib_10000']} / "
              f"{tool['peak_kib_100000']} KiB, printf {tool['printf_peak_kib_10000']} / "
              f"{tool['printf_peak_kib_100000']} KiB")
        print(f"  beyond printf's growth: {tool['bytes_per_path_beyond_printf']:.0f} bytes per path (target 64)"
              f"  {'met' if tool['memory_met'] else 'NOT met'}")
    else:
        print("  peak memory: /usr/bin/time not found (Debian package time)")
PY
