#!/usr/bin/env bash
# Rewrites the golden table of whole decodes (tests/engine/raw/golden/decodes.txt) from the engine
# as it now is, then lists the cases whose line changed, was added or was dropped. A change
# of output meant by a commit shows in its review as these changed lines, with the reason in
# the commit message; a change not meant is a fault to find before committing.
set -uo pipefail
cd "$(dirname "$0")/.."
table=tests/engine/raw/golden/decodes.txt

export CC=clang CXX=clang++
# The gate's own build folder, configured as the gate does it.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DPELMORA_SANITIZE=ON -DPELMORA_APP=ON -DPELMORA_TESTS=ON >/dev/null || exit 1
cmake --build build/asan --target engine_tests || exit 1

before=$(mktemp)
trap 'rm -f "$before"' EXIT
[[ -f $table ]] && cp "$table" "$before"
PELMORA_GOLDEN_UPDATE=1 ASAN_OPTIONS=detect_leaks=1 build/asan/tests/engine_tests \
  --gtest_brief=1 --gtest_filter='GoldenDecodes.*'
status=$?

# Lines by case name (the first field): the old and new line of each changed case.
awk -v old_table="$before" '
  /^#/ || NF == 0 { next }
  FILENAME == old_table { old[$1] = $0; next }
  {
    seen[$1] = 1
    if (!($1 in old)) { print "added:   " $1; added++ }
    else if (old[$1] != $0) { print "changed: " $1 "\n  - " old[$1] "\n  + " $0; changed++ }
  }
  END {
    for (name in old) if (!(name in seen)) { print "dropped: " name; dropped++ }
    printf "%d changed, %d added, %d dropped\n", changed, added, dropped
  }' "$before" "$table"
exit $status
