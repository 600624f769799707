#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Files per second of portpolicy-sim with 1, 2, 4 and 8 runs at once (-j),
# on copies of the example scenarios, and whether each gives the output of
# -j 1.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: bench/sim-jobs-report.sh [--json] [--files N] [--repeat R] [BUILD_DIR]

Copies the example scenarios (examples/*.toml with their board files and
Setup dumps) into a scratch folder, N files in all (default 200, the
examples in turn), and runs BUILD_DIR/bin/portpolicy-sim (default
BUILD_DIR: build) on all of them with -j 1, 2, 4 and 8, as a CI job runs
it: text output and --junit. Each is timed R times (default 3; wall time,
the best of the R counts, since other work on the machine only slows a
run down) and reported as files per second and as the speed-up over -j 1.
The standard output and the JUnit file (without its times) of each -j are
compared with those of -j 1. The processors this process may run on and
the load average before and after are printed with the figures: on a
shared machine they say how far the figures are its own.
  --json   print the figures as JSON
Exit status: 0 when every run was measured and gave the output of -j 1,
1 when a run failed or gave other output, 2 on misuse.
USAGE
}
json=0
files=200
repeat=3
build=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --json) json=1; shift ;;
    --files) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || { echo "sim-jobs-report: --files needs a whole number above 0" >&2; exit 2; }
             files=$2; shift 2 ;;
    --repeat) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || { echo "sim-jobs-report: --repeat needs a whole number above 0" >&2; exit 2; }
              repeat=$2; shift 2 ;;
    -*) echo "sim-jobs-report: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [[ -z "$build" ]] || { echo "sim-jobs-report: one build folder only" >&2; exit 2; }
       build="$1"; shift ;;
  esac
done
build=${build:-build}
sim="$build/bin/portpolicy-sim"
[ -x "$sim" ] || { echo "sim-jobs-report: $sim not found; build it first" >&2; exit 2; }
sim="$(cd "$(dirname "$sim")" && pwd)/portpolicy-sim"
examples=$(cd "$(dirname "$0")/../examples" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 - "$sim" "$examples" "$scratch" "$files" "$repeat" "$json" <<'PY'
import json, os, re, shutil, subprocess, sys, time
sim, examples, scratch, count, repeat, as_json = sys.argv[1:7]
count, repeat, as_json = int(count), int(repeat), as_json == "1"
# The examples' folder as it is, so that board files and dumps resolve, and
# the copies beside the examples they copy.
folder = os.path.join(scratch, "examples")
shutil.copytree(examples, folder)
sources = sorted(f for f in os.listdir(folder) if f.endswith(".toml"))
files = []
for i in range(count):
    name = f"copy-{i:05d}-{sources[i % len(sources)]}"
    shutil.copyfile(os.path.join(folder, sources[i % len(sources)]), os.path.join(folder, name))
    files.append(name)

def load():
    return os.getloadavg()[0]

def run(jobs):
    junit = os.path.join(scratch, f"junit-{jobs}.xml")
    best, out, status = None, None, None
    for _ in range(repeat):
        start = time.monotonic()
        done = subprocess.run([sim, "-j", str(jobs), "--junit", junit, *files], cwd=folder, capture_output=True)
        seconds = time.monotonic() - start
        best = seconds if best is None else min(best, seconds)
        out, status = done.stdout, done.returncode
    with open(junit, "rb") as f:
        xml = re.sub(rb' time="[0-9.]+"', b"", f.read())
    return best, out, xml, status

processors = len(os.sched_getaffinity(0))
before = load()
rows, failed = [], False
reference = None
for jobs in (1, 2, 4, 8):
    seconds, out, xml, status = run(jobs)
    if reference is None:
        reference = (out, xml)
    same = (out, xml) == reference
    failed |= status != 0 or not same
    rows.append({"jobs": jobs, "seconds": round(seconds, 3), "files_per_second": round(count / seconds, 1),
                 "speedup": round(rows[0]["seconds"] / seconds if rows else 1.0, 2), "status": status,
                 "same_output_as_j1": same})
after = load()
report = {"files": count, "repeat": repeat, "processors": processors, "load_before": round(before, 2),
          "load_after": round(after, 2), "runs": rows}
if as_json:
    print(json.dumps(report, indent=2))
else:
    print(f"portpolicy-sim --junit on {count} scenario files (copies of the {len(sources)} examples),"
          f" best of {repeat}; {processors} processors, load average {before:.1f} before, {after:.1f} after")
    print(f"  {'-j':>3}  {'seconds':>8}  {'files/s':>8}  {'speed-up':>8}  same output as -j 1")
    for r in rows:
        print(f"  {r['jobs']:>3}  {r['seconds']:>8.3f}  {r['files_per_second']:>8.1f}  {r['speedup']:>7.2f}x"
              f"  {'yes' if r['same_output_as_j1'] else 'NO'}{'' if r['status'] == 0 else ', status ' + str(r['status'])}")
sys.exit(1 if failed else 0)
PY
