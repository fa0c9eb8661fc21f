#!/usr/bin/env bash
# Counts what the test runs left behind and prints the programs and cases, passed and failed.
#
#   scripts/test_summary.sh BUILD_DIR...
#
# Each BUILD_DIR holds ctest.xml (ctest's --output-junit: one entry per program or shard) and
# test-results/*.xml (one file per program or shard: GoogleTest or Qt Test JUnit XML). A
# program that crashed leaves no results file, but ctest still counts it as failed. Prints
# "PROGRAMS FAILED_PROGRAMS CASES_PASSED CASES_FAILED".
set -euo pipefail
programs=0 failed_programs=0 passed=0 failed=0
for dir in "$@"; do
  [[ -f "$dir/ctest.xml" ]] || continue
  # Shards and the cases run alone are parts of one program.
  read -r p f < <(awk '
    /<testcase / {
      match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
      sub(/_(shard[0-9]+|alone)$/, "", name); seen[name] = 1; current = name
    }
    /<failure/ { bad[current] = 1 }
    END { n = 0; b = 0; for (k in seen) { n++; if (k in bad) b++ }; print n, b }' \
    "$dir/ctest.xml")
  programs=$((programs + p)) failed_programs=$((failed_programs + f))
  for results in "$dir"/test-results/*.xml; do
    [[ -f "$results" ]] || continue
    # The first element that counts cases is the whole program's.
    read -r t x e s < <(awk '
      match($0, /<testsuites? [^>]*tests="[0-9]+"/) {
        line = $0
        split("tests failures errors skipped disabled", keys, " ")
        for (i = 1; i <= 5; i++) {
          v[i] = 0
          if (match(line, keys[i] "=\"[0-9]+\"")) v[i] = substr(line, RSTART + length(keys[i]) + 2, RLENGTH - length(keys[i]) - 3)
        }
        print v[1], v[2], v[3], v[4] + v[5]; exit
      }' "$results")
    passed=$((passed + t - x - e - s)) failed=$((failed + x + e))
  done
done
echo "$programs $failed_programs $passed $failed"
