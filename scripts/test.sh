#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON >/dev/null
cmake --build build/test

# Formatting: every source as .clang-format describes it (scripts/format.sh applies it).
scripts/format.sh --check

# The identification and decode fuzzers: clang, their own build folder, about a minute each
# over a seed corpus written by the test fixture writers.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPELMORA_FUZZ=ON -DPELMORA_SANITIZE=ON -DPELMORA_TESTS=OFF -DPELMORA_APP=OFF >/dev/null
cmake --build build/fuzz --target identify_fuzz decode_fuzz identify_fuzz_corpus
rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
build/fuzz/tests/fuzz/identify_fuzz_corpus build/fuzz/corpus
if ! build/fuzz/tests/fuzz/identify_fuzz -max_total_time=60 -max_len=65536 -close_fd_mask=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
  tail -n 80 build/fuzz/fuzz.log
  echo "identify_fuzz found a failing input (see build/fuzz/crash-*)"
  exit 1
fi
grep -E "^Done|stat::number_of_executed_units" build/fuzz/fuzz.log || tail -n 3 build/fuzz/fuzz.log
# The decode fuzzer prints a message per refused input; its own report still reaches the log.
rm -rf build/fuzz/decode_corpus && cp -r build/fuzz/corpus build/fuzz/decode_corpus
if ! build/fuzz/tests/fuzz/decode_fuzz -max_total_time=60 -max_len=65536 -close_fd_mask=3 \
    -artifact_prefix=build/fuzz/decode- build/fuzz/decode_corpus >build/fuzz/decode_fuzz.log 2>&1; then
  tail -n 80 build/fuzz/decode_fuzz.log
  echo "decode_fuzz found a failing input (see build/fuzz/decode-crash-*)"
  exit 1
fi
grep -E "^Done|stat::number_of_executed_units" build/fuzz/decode_fuzz.log || tail -n 3 build/fuzz/decode_fuzz.log

# The unit, integration and GUI tests last, so that their summary closes the output.
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
