#!/usr/bin/env bash
# The gate: every test under AddressSanitizer and UndefinedBehaviorSanitizer, the benchmarks
# built (not run), the two fuzzers, and the threaded tests under ThreadSanitizer. Quick checks
# first, long ones last; the last line sums it all up. Each build has its own folder
# (build/asan, build/fuzz, build/tsan).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# Libraries' own leaks, suppressed quietly (any sanitizer output counts as a report).
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=offscreen
export CC=clang CXX=clang++
# Line tables are all a sanitizer report needs, and they halve compile and link times.
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)

failed=()
timings=()
# Runs one phase, notes its time and, when it fails, its name.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@" || failed+=("$name")
  timings+=("$name $((SECONDS - start)) s")
}

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "${configure[@]}" "$@" >/dev/null && cmake --build "$dir"
}

# Sanitizer reports go to files: a test that captures standard error
# would otherwise swallow them. Any report fails the phase and is shown here.
run_tests() {
  local dir=$1 reports=$PWD/$1/sanitizer-reports status=0
  rm -rf "$dir/test-results" "$reports" && mkdir -p "$dir/test-results" "$reports"
  ASAN_OPTIONS=$ASAN_OPTIONS:log_path=$reports/report \
    UBSAN_OPTIONS=$UBSAN_OPTIONS:log_path=$reports/report \
    TSAN_OPTIONS=$TSAN_OPTIONS:log_path=$reports/report \
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --output-junit ctest.xml || status=1
  for report in "$reports"/report.*; do
    [[ -f "$report" ]] || continue
    echo "-- sanitizer report $report:"
    head -n 120 "$report"
    status=1
  done
  return $status
}

# A fuzzer's log is shown only when it found something; its counts always.
run_fuzzer() {
  local name=$1 corpus=$2 mask=$3
  rm -rf "$corpus" && cp -r build/fuzz/corpus "$corpus"
  if ! "build/fuzz/tests/fuzz/$name" -max_total_time=60 -max_len=65536 -close_fd_mask="$mask" \
      -artifact_prefix="build/fuzz/$name-" "$corpus" >"build/fuzz/$name.log" 2>&1; then
    tail -n 80 "build/fuzz/$name.log"
    echo "$name found a failing input (see build/fuzz/$name-crash-*)"
    return 1
  fi
  echo "$name: $(grep -E "^Done" "build/fuzz/$name.log" || tail -n 1 "build/fuzz/$name.log")"
}

# The two fuzzers, a minute each over the corpus the fixture writers make, side by side.
fuzz() {
  build build/fuzz -DPELMORA_FUZZ=ON -DPELMORA_SANITIZE=ON -DPELMORA_TESTS=OFF \
    -DPELMORA_APP=OFF || return 1
  rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
  build/fuzz/tests/fuzz/identify_fuzz_corpus build/fuzz/corpus || return 1
  # The decode fuzzer prints a message per refused input, so its standard error is closed too.
  run_fuzzer identify_fuzz build/fuzz/identify_corpus 1 &
  local identify=$!
  run_fuzzer decode_fuzz build/fuzz/decode_corpus 3 &
  local decode=$!
  local status=0
  wait $identify || status=1
  wait $decode || status=1
  return $status
}

phase format scripts/format.sh --check
phase "asan build" build build/asan -DPELMORA_SANITIZE=ON -DPELMORA_APP=ON -DPELMORA_TESTS=ON
if [[ " ${failed[*]} " == *" asan build "* ]]; then
  echo "== SUMMARY: the sanitizer build failed; no test ran"
  exit 1
fi
phase "asan tests" run_tests build/asan
phase "benchmarks build" cmake --build build/asan --target benchmarks
phase fuzz fuzz
phase "tsan build" build build/tsan -DPELMORA_TSAN=ON -DPELMORA_APP=OFF -DPELMORA_TESTS=ON
phase "tsan tests" run_tests build/tsan

echo "== timings: $(IFS=,; echo "${timings[*]}" | sed 's/,/, /g'); all $SECONDS s"
read -r programs failed_programs passed failed_cases < <(scripts/test_summary.sh build/asan build/tsan)
verdict="passed"
((${#failed[@]})) && verdict="FAILED: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
echo "== SUMMARY: $programs programs run ($failed_programs failed), $passed cases passed," \
  "$failed_cases failed, 2 fuzzers run; $verdict"
((${#failed[@]} == 0))
