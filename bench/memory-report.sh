#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Peak memory of portpolicy-sim and devpath-text on the largest inputs their
# readers take, in every output mode: the maximum resident set of the tool
# or of a run it starts (GNU time), against the budget of 256 MiB a run.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: bench/memory-report.sh [--json] [BUILD_DIR]

Writes hostile but accepted inputs into a scratch folder and runs
BUILD_DIR/bin/portpolicy-sim and BUILD_DIR/bin/devpath-text (default
BUILD_DIR: build) on each in every output mode, printing the peak memory
(maximum resident set of the tool or of its child runs, with GNU time) and the exit
status of each run:
  - portpolicy-sim: a scenario of the most controllers a file takes (1024),
    a scenario file of 1 MiB with as many ports per controller as fit, a
    1 MiB file of one long array (refused, status 3: what the TOML library
    builds), each as text, --quiet, --json, --report and --junit; the first
    with --image BUILD_DIR/bin/PortPolicy.efi (when built) as text, --json
    and --report; eight such scenarios at once as text, --json and with
    --junit and --report;
  - devpath-text: an efivars folder with a BootOrder of 1 MiB, one with all
    three order variables of 1 MiB, one with 1,024 load options of 1 KiB
    each, one with 1,200 load options of 4-byte nodes shorter than their
    kind (past the 1 MiB read from a folder), a 1 MiB device path (--file)
    and a 1 MiB load option (--load-option), each as text and --json.
Target: every run within 256 MiB.
  --json   print the figures as JSON
Exit status: 0 when every run was measured, 1 when a tool could not be run,
2 on misuse.
USAGE
}
json=0
build=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --json) json=1; shift ;;
    -*) echo "memory-report: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [[ -z "$build" ]] || { echo "memory-report: one build folder only" >&2; exit 2; }
       build="$1"; shift ;;
  esac
done
build=${build:-build}
[ -x /usr/bin/time ] || { echo "memory-report: /usr/bin/time not found (Debian package time)" >&2; exit 2; }
for tool in portpolicy-sim devpath-text; do
  [ -x "$build/bin/$tool" ] || { echo "memory-report: $build/bin/$tool not found; build it first" >&2; exit 2; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 - "$build/bin" "$scratch" "$json" <<'PY'
import json, os, struct, subprocess, sys
bin_dir, scratch, as_json = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
sim, dpt = os.path.join(bin_dir, "portpolicy-sim"), os.path.join(bin_dir, "devpath-text")
budget_kib = 256 * 1024
file_cap, controllers_cap = 1 << 20, 1024
input_cap = 1 << 20
guid = "8be4df61-93ca-11d2-aa0d-00e098032b8c"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def scenario(ports_each):
    head = "[tokens]\nroot_port_1 = 1\n"
    ports = "[[0x1C, 0]" + ", [0x0, 0]" * (ports_each - 1) + "]"
    return head + "".join(f'[[controller]]\nname = "n{k}"\nports = {ports}\n' for k in range(controllers_cap))


# The most controllers a file takes, and a file of 1 MiB: the same
# controllers with as long a chain of ports above each as fits.
cap = write(os.path.join(scratch, "controllers.toml"), scenario(1))
each = 1
while len(scenario(each + 1)) <= file_cap:
    each += 1
full = write(os.path.join(scratch, "full.toml"), scenario(each))
array = write(os.path.join(scratch, "array.toml"), "a = [" + "1," * ((file_cap - 8) // 2) + "]\n")
several = [write(os.path.join(scratch, f"copy{k}.toml"), open(cap).read()) for k in range(8)]


def efivar(folder, name, payload):
    write(os.path.join(folder, f"{name}-{guid}"), struct.pack("<I", 7) + payload)


def load_option(description, path_bytes):
    text = (description + "\0").encode("utf-16-le")
    return struct.pack("<IH", 1, len(path_bytes)) + text + path_bytes


end = bytes([0x7F, 0xFF, 4, 0])
pci = bytes([1, 1, 6, 0, 0, 0x1C])
order_bytes = (input_cap - 4) // 2 * 2
order = b"".join(struct.pack("<H", k & 0xFFFF) for k in range(order_bytes // 2))
one_order = os.path.join(scratch, "efivars-order")
three_orders = os.path.join(scratch, "efivars-orders")
many_options = os.path.join(scratch, "efivars-options")
short_options = os.path.join(scratch, "efivars-short")
for folder in (one_order, three_orders, many_options, short_options):
    os.mkdir(folder)
efivar(one_order, "BootOrder", order)
for name in ("BootOrder", "DriverOrder", "SysPrepOrder"):
    efivar(three_orders, name, order)
nodes_per_option = (1024 - 64) // len(pci)
for k in range(1024):
    efivar(many_options, f"Boot{k:04X}", load_option(f"option {k}", pci * nodes_per_option + end))
efivar(many_options, "BootOrder", b"".join(struct.pack("<H", k) for k in range(1024)))
# Past the bytes read from a folder: options of 4-byte nodes shorter than
# their kind, each a problem.
short = bytes([5, 1, 4, 0])
for k in range(1200):
    efivar(short_options, f"Boot{k:04X}", load_option(f"short {k}", short * 240 + end))
long_path = write(os.path.join(scratch, "path.bin"), pci * ((input_cap - 4) // len(pci)) + end)
long_option = write(os.path.join(scratch, "option.bin"),
                    load_option("long", pci * ((0xFFFF - 4) // len(pci)) + end) + b"\1" * (input_cap - 0x10000 - 32))

out = lambda name: os.path.join(scratch, name)
cases = []
for label, path in (("1024 controllers", cap), (f"1 MiB, 1024 controllers of {each} ports", full),
                    ("1 MiB array (refused)", array)):
    for mode in ([], ["--quiet"], ["--json"], ["--report", out("r.html")], ["--junit", out("j.xml")]):
        cases.append(("portpolicy-sim", label, " ".join(m for m in mode[:1]) or "text", [sim] + mode + [path]))
# The driver image instead of the built-in driver, when the build made it.
image = os.path.join(bin_dir, "PortPolicy.efi")
if os.path.exists(image):
    for mode in ([], ["--json"], ["--report", out("r.html")]):
        cases.append(("portpolicy-sim", "1024 controllers, --image", " ".join(mode[:1]) or "text",
                      [sim, "--image", image] + mode + [cap]))
for mode in ([], ["--json"], ["--junit", out("j.xml"), "--report", out("r.html")]):
    cases.append(("portpolicy-sim", "8 files of 1024 controllers", " ".join(m for m in mode[::2]) or "text",
                  [sim] + mode + several))
for label, args in (("BootOrder of 1 MiB", ["--efivars", one_order]),
                    ("three orders of 1 MiB", ["--efivars", three_orders]),
                    ("1024 load options of 1 KiB", ["--efivars", many_options]),
                    ("1200 options of short nodes", ["--efivars", short_options]),
                    ("1 MiB device path", ["--file", long_path]),
                    ("1 MiB load option", ["--load-option", long_option])):
    for mode in ([], ["--json"]):
        cases.append(("devpath-text", label, mode[0] if mode else "text", [dpt] + mode + args))


def peak(argv):
    # Through GNU time, whose own small process forks the tool: a child
    # forked from this script would count the script's memory as its own.
    r = subprocess.run(["/usr/bin/time", "-f", "%M %x"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    kib, status = r.stderr.decode(errors="replace").strip().splitlines()[-1].split()[-2:]
    return int(kib), int(status)


rows = []
for tool, label, mode, argv in cases:
    try:
        kib, status = peak(argv)
    except (OSError, ValueError, IndexError) as e:
        print(f"memory-report: cannot measure {argv[0]}: {e}", file=sys.stderr)
        sys.exit(1)
    rows.append({"tool": tool, "input": label, "mode": mode, "peak_kib": kib, "status": status,
                 "met": kib <= budget_kib})
if as_json:
    print(json.dumps({"budget_kib": budget_kib, "runs": rows}, indent=2))
    sys.exit(0)
print(f"Peak memory (maximum resident set, KiB; budget {budget_kib} KiB)")
print(f"  {'tool':<15}{'input':<38}{'mode':<17}{'peak KiB':>10}{'status':>8}  met")
for r in rows:
    print(f"  {r['tool']:<15}{r['input']:<38}{r['mode']:<17}{r['peak_kib']:>10}{r['status']:>8}"
          f"  {'yes' if r['met'] else 'NO'}")
print(f"  largest: {max(r['peak_kib'] for r in rows)} KiB; "
      f"{sum(not r['met'] for r in rows)} of {len(rows)} runs over the budget")
PY
