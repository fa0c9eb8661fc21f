#!/usr/bin/env bash
# No decoder state outside the decode: the raw decoder's libraries define no writable data
# (.data or .bss) and no thread-local data, so two decodes at once can share nothing and no
# reader depends on what ran before on its thread. Read-only tables and what the compiler
# emits (guard variables, type data, sanitizer records) are allowed. Arguments: the static
# libraries.
set -uo pipefail
offenders=$(nm -f sysv -C --defined-only "$@" |
  awk -F'|' '{ gsub(/ +$/, "", $1); gsub(/ /, "", $7) }
    $7 ~ /^\.t?(data|bss)(\.|$)/ && $7 !~ /^\.data\.rel\.ro/ { print $1 }' |
  grep -Ev '^(guard variable for |DW\.ref\.|__unnamed_|__asan|___asan|__odr_asan|__ubsan|__tsan|__sancov|__llvm)' |
  sort -u)
if [[ -n "$offenders" ]]; then
  echo "writable or thread-local data in the raw decoder's libraries:"
  echo "$offenders"
  exit 1
fi
