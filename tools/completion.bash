# SPDX-License-Identifier: Apache-2.0
# bash completion for portpolicy-sim and devpath-text, installed under each
# program's name in share/bash-completion/completions.
#
# The options come from the program's own --help, so that the completion
# always offers what the installed program accepts. An option shown in the
# help with an argument in capitals completes a file name next when the
# argument is a PATH or FILE (--file PATH), a folder name for DIR, and
# nothing for a number or a text (--time-limit SECONDS, -j N, --path TEXT),
# and the words of a choice (--image-rules strict|lenient) for one; any
# other word completes a file
# name, scenario files (*.toml) first for portpolicy-sim; devpath-text's
# --only completes its section names. Needs nothing but
# bash itself (no bash-completion helper functions).

_portpolicy_tool_complete() {
  local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --option=value: bash splits it at '=' (COMP_WORDBREAKS), into the option,
  # "=" and the value being completed.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]} cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local help
  help=$("$program" --help 2>/dev/null) || help=""

  # devpath-text --only takes section names, several separated by ',':
  # the word after the last ',' completes, the sections before it stay.
  if [[ ${program##*/} == devpath-text && $prev == --only ]]; then
    local head="" word=$cur
    if [[ $cur == *,* ]]; then
      head=${cur%,*}, word=${cur##*,}
    fi
    mapfile -t COMPREPLY < <(compgen -P "$head" -W "boot driver sysprep recovery" -- "$word")
    compopt +o filenames 2>/dev/null
    return 0
  fi

  # An option whose argument is one of a few words, as the help shows it
  # (--image-rules strict|lenient): those words.
  if [[ $prev =~ ^--[[:alnum:]][[:alnum:]-]*$ && $cur != -* ]]; then
    local words
    words=$(printf '%s\n' "$help" | grep -oE -- "(^|[^[:alnum:]-])${prev} [a-z]+(\|[a-z]+)+" | head -n 1)
    if [[ -n $words ]]; then
      words=${words##* }
      mapfile -t COMPREPLY < <(compgen -W "${words//|/ }" -- "$cur")
      compopt +o filenames 2>/dev/null
      return 0
    fi
  fi

  # An option whose argument follows: complete a file or a folder.
  if [[ $prev =~ ^--?[[:alnum:]][[:alnum:]-]*$ && $cur != -* ]]; then
    local takes
    takes=$(printf '%s\n' "$help" | grep -oE -- "(^|[^[:alnum:]-])${prev}( \[?[A-Z][A-Z_.]*\]?)" | head -n 1)
    if [[ -n $takes ]]; then
      if [[ $takes == *DIR* ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      elif [[ $takes =~ (PATH|FILE) ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      else
        # A number or a text (SECONDS, COUNT, N, TEXT, HEX): no file name
        # fits, so nothing is offered.
        COMPREPLY=()
        compopt +o filenames 2>/dev/null
      fi
      return 0
    fi
  fi

  if [[ $cur == -* ]]; then
    local options
    options=$(printf '%s\n' "$help" | grep -oE -- '(^|[^[:alnum:]-])--?[[:alnum:]][[:alnum:]-]*' |
      grep -oE -- '--?[[:alnum:]][[:alnum:]-]*' | sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi

  if [[ ${program##*/} == portpolicy-sim ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.toml' -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -o filenames -F _portpolicy_tool_complete portpolicy-sim devpath-text
