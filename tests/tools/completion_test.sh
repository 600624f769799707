#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion against the installed programs' --help: what each
# place on the command line offers. Usage: completion_test.sh COMPLETION
# PORTPOLICY-SIM DEVPATH-TEXT
set -u
completion=$(realpath "$1") sim=$(realpath "$2") devpath=$(realpath "$3")
# shellcheck source=/dev/null
source "$completion"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir boards
touch a.toml notes.txt
failed=0 passed=0
# complete PROGRAM WORDS...: COMPREPLY for the last word, sorted, on one line.
complete_words() {
  local program=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _portpolicy_tool_complete "$program"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {
  local name=$1 want=$2
  shift 2
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL $name: got '$got', want '$want'"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}
expect "scenario files and folders" "a.toml boards " "$sim" ""
expect "no file name after --time-limit" " " "$sim" --time-limit ""
expect "no file name after --access-limit" " " "$sim" --access-limit ""
expect "a file after --junit" "a.toml boards notes.txt " "$sim" --junit ""
expect "no file name after -j" " " "$sim" -j ""
expect "no file name after --jobs" " " "$sim" --jobs ""
expect "no file name after --shard" " " "$sim" --shard ""
expect "options" "--time-limit " "$sim" --time-l
expect "the short option -j" "-j " "$sim" -j
expect "the choices of --image-rules" "lenient strict " "$sim" --image-rules ""
expect "a choice of --image-rules begun" "lenient " "$sim" --image --image-rules l
expect "a choice after --image-rules=" "strict " "$sim" --image-rules = s
expect "folders after --root" "boards " "$devpath" --root ""
expect "no file name after --path" " " "$devpath" --path ""
expect "sections after --only" "boot " "$devpath" --only bo
if ((failed)); then
  echo "$failed failed"
  exit 1
fi
echo "$passed passed, 0 failed"
