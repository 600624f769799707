#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints the size of the driver image and each subsystem's share of it, then
# its stack: each function's frame and the deepest call chain.
# usage: size-report.sh IMAGE LLDMAP MAP LLVM-NM OBJECT...
#                       [--frames LLVM-OBJDUMP FRAME-OBJECT...]
# LLDMAP is lld-link's /LLDMAP output (one line per input section with its
# size), MAP the /MAP output (mangled names with their addresses). Each
# input section is charged to the subsystem whose object defines the symbol
# at its address (objects are named <subsystem>_<file>.obj). What lies in
# the code and data sections without a name of ours (merged string
# literals, alignment between functions) is "literals+align"; the rest of
# the file (headers, base relocations, file alignment) is "headers+relocs".
#
# The FRAME-OBJECTs are the image's sources compiled on their own with
# -fstack-usage (the compiler's frame of each function in a .su file beside
# each object; link-time optimisation gives none). The call graph is read
# from their disassembly: a call with a relocation to a function is an edge,
# a jump to one a tail call (the callee's frame replaces the caller's); a
# call through a register or memory is indirect (the firmware's services,
# through its tables) and not followed. Each level of a chain adds its
# frame and the 8 bytes of its return address. The deepest chain is taken
# from a function the image's map still names, so that code the link left
# out is not counted.
set -e
usage="usage: size-report.sh IMAGE LLDMAP MAP LLVM-NM OBJECT... [--frames LLVM-OBJDUMP FRAME-OBJECT...]"
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "$usage"
  exit 0
fi
if [ "$#" -lt 4 ]; then
  echo "$usage" >&2
  exit 2
fi
image=$1 lldmap=$2 map=$3 nm=$4
shift 4
symbols=$(mktemp)
frames=$(mktemp)
calls=$(mktemp)
trap 'rm -f "$symbols" "$frames" "$calls"' EXIT
while [ "$#" -gt 0 ] && [ "$1" != "--frames" ]; do
  sub=$(basename "$1" | sed 's/_.*//')
  "$nm" --defined-only -j "$1" 2>/dev/null | sed "s|\$| $sub|" >>"$symbols"
  shift
done
objdump=
if [ "${1:-}" = "--frames" ]; then
  if [ "$#" -lt 3 ]; then
    echo "$usage" >&2
    exit 2
  fi
  objdump=$2
  shift 2
  for obj in "$@"; do
    su=${obj%.obj}.su
    code=$("$objdump" -d -r --no-show-raw-insn "$obj")
    printf '%s\n' "$code" >>"$calls"
    if [ -f "$su" ]; then
      cat "$su" >>"$frames"
    elif printf '%s\n' "$code" | grep -q '^[0-9a-f]* <.*>:$'; then
      # The compiler writes none for an object without functions only.
      echo "size-report.sh: $su: no stack-usage file beside the object (compile with -fstack-usage)" >&2
      exit 1
    fi
  done
fi
size=$(wc -c <"$image" | tr -d ' ')
printf '%s: %d bytes\n' "$(basename "$image")" "$size"
awk -v size="$size" '
function hex(s,   i, c, v) {
  v = 0; s = tolower(s)
  for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 }
  return v
}
FILENAME == ARGV[1] { owner[$1] = $2; next }
FILENAME == ARGV[2] {
  if ($0 ~ /Preferred load address is/) base = hex($NF)
  if ($1 ~ /^000[0-9a-fA-F]:[0-9a-fA-F]+$/ && NF >= 3 && $3 ~ /^[0-9a-fA-F]+$/) at[hex($3) - base] = $2
  next
}
NF == 4 && $4 ~ /^\./ && $4 != ".reloc" { sections += hex($2); next }
NF == 4 && $4 ~ /:\(/ && $2 != "00000000" {
  a = hex($1); n = hex($2)
  sub_ = "literals+align"
  if (a in at && at[a] in owner) sub_ = owner[at[a]]
  share[sub_] += n; used += n
}
END {
  printf "  %.1f KiB; shares:\n", size / 1024
  share["literals+align"] += sections - used
  share["headers+relocs"] = size - sections
  split("platform print devpath pch policy image literals+align headers+relocs", order, " ")
  for (i = 1; i <= 8; i++) printf "  %-16s %6d bytes %5.1f%%\n", order[i], share[order[i]], 100 * share[order[i]] / size
  if (size <= 24576) verdict = "within the 24 KiB stretch target"
  else if (size <= 32768) verdict = "within the 32 KiB target (" size - 24576 " bytes above the 24 KiB stretch)"
  else verdict = size - 32768 " bytes above the 32 KiB target"
  printf "  %s\n", verdict
}' "$symbols" "$map" "$lldmap"

[ -n "$objdump" ] || exit 0
# The stack: frames from the .su files ("FILE:LINE:NAME<tab>BYTES<tab>
# static|dynamic|bounded"; NAME mangled), the call graph from the
# disassembly, the names in the image from the map.
awk '
# "?Name@Scope@@..." as Scope::Name, the anonymous namespace left out; a
# name that is not of this form as it is.
function short(m,   q, n, parts, i, out, tpl) {
  if (substr(m, 1, 3) == "??$") { tpl = substr(m, 4); sub(/@.*/, "", tpl); return tpl "<>" }
  if (substr(m, 1, 1) != "?" || substr(m, 2, 1) == "?") return m
  q = substr(m, 2); sub(/@@.*/, "", q)
  n = split(q, parts, "@"); out = ""
  for (i = n; i >= 1; i--) {
    if (parts[i] ~ /^\?A0x/ || parts[i] == "") continue
    out = out (out == "" ? "" : "::") parts[i]
  }
  return out == "" ? m : out
}
# The deepest use of the stack from a call of f: its frame, its return
# address and the deepest of its calls; a tail call replaces the frame.
function depth(f,   k, g, d, best, via) {
  if (f in memo) return memo[f]
  if (f in active) { recursive[f] = 1; return 0 }
  active[f] = 1
  best = (f in frame ? frame[f] : 0) + 8; via = ""
  for (k = 1; k <= ncalls[f]; k++) {
    g = callee[f, k]
    d = (callee_tail[f, k] ? 0 : (f in frame ? frame[f] : 0) + 8) + depth(g)
    if (d > best) { best = d; via = g }
  }
  delete active[f]
  memo[f] = best; next_in_chain[f] = via
  return best
}
FILENAME == ARGV[1] {
  split($0, col, "\t"); name = col[1]; sub(/^[^:]*:[0-9]+:/, "", name)
  frame[name] = col[2] + 0
  if (col[3] != "static") unbounded[name] = col[3]
  next
}
FILENAME == ARGV[2] {
  if ($1 ~ /^000[0-9a-fA-F]:[0-9a-fA-F]+$/ && NF >= 3) in_image[$2] = 1
  next
}
/^[0-9a-f]+ <.*>:$/ { fn = $2; sub(/^</, "", fn); sub(/>:$/, "", fn); pending = ""; next }
/^ +[0-9a-f]+:/ {
  split($0, part, "\t"); op = part[2]; arg = part[3]; pending = ""
  if (op ~ /^call/) { if (arg ~ /^\*/) indirect[fn]++; else pending = "call" }
  else if (op ~ /^jmp/) { if (arg ~ /^\*/) indirect[fn]++; else pending = "tail" }
  next
}
/IMAGE_REL_AMD64_REL32/ && pending != "" {
  k = ++ncalls[fn]; callee[fn, k] = $NF; callee_tail[fn, k] = (pending == "tail"); pending = ""
  next
}
END {
  deepest = ""; most = -1
  for (f in frame) {
    if (!(f in in_image)) continue
    d = depth(f)
    if (d > most) { most = d; deepest = f }
  }
  chain = ""
  for (f = deepest; f != ""; f = next_in_chain[f]) chain = chain (chain == "" ? "" : " -> ") short(f)
  printf "stack: deepest chain %d bytes: %s\n", most, chain
  nind = 0; total = 0
  for (f in indirect) if (f in in_image) { nind++; total += indirect[f] }
  printf "  indirect calls (firmware services through their tables, not followed): %d in %d functions\n", total, nind
  for (f in recursive) printf "  recursion through %s: the chain above counts one turn of it\n", short(f)
  for (f in unbounded) if (f in in_image) printf "  %s: frame %s (not static)\n", short(f), unbounded[f]
  # The largest frames of the functions in the image, largest first.
  n = 0
  for (f in frame) if (f in in_image) { n++; fname[n] = f }
  for (i = 2; i <= n; i++) {
    v = fname[i]
    for (j = i - 1; j >= 1 && frame[fname[j]] < frame[v]; j--) fname[j + 1] = fname[j]
    fname[j + 1] = v
  }
  printf "  largest frames (bytes, without the return address):\n"
  for (i = 1; i <= n && i <= 10; i++) printf "  %6d %s\n", frame[fname[i]], short(fname[i])
}' "$frames" "$map" "$calls"
