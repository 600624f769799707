#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints the size of the driver image and each subsystem's share of it.
# usage: size-report.sh IMAGE LLDMAP MAP LLVM-NM OBJECT...
# LLDMAP is lld-link's /LLDMAP output (one line per input section with its
# size), MAP the /MAP output (mangled names with their addresses). Each
# input section is charged to the subsystem whose object defines the symbol
# at its address (objects are named <subsystem>_<file>.obj). What lies in
# the code and data sections without a name of ours (merged string
# literals, alignment between functions) is "literals+align"; the rest of
# the file (headers, base relocations, file alignment) is "headers+relocs".
set -e
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: size-report.sh IMAGE LLDMAP MAP LLVM-NM OBJECT..."
  exit 0
fi
if [ "$#" -lt 4 ]; then
  echo "usage: size-report.sh IMAGE LLDMAP MAP LLVM-NM OBJECT..." >&2
  exit 2
fi
image=$1 lldmap=$2 map=$3 nm=$4
shift 4
symbols=$(mktemp)
trap 'rm -f "$symbols"' EXIT
for obj in "$@"; do
  sub=$(basename "$obj" | sed 's/_.*//')
  "$nm" --defined-only -j "$obj" 2>/dev/null | sed "s|\$| $sub|" >>"$symbols"
done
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
