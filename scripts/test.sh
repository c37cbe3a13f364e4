#!/usr/bin/env bash
# Installs what is missing, builds everything, the benchmarks included (a plain configure
# leaves them out; they are asked for here so that they keep building), and runs the whole
# CTest suite; then builds everything with Clang, its thread-safety analysis of the locking
# annotations as errors; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the suite once more; then once more under ThreadSanitizer; then runs each libFuzzer
# target for a bounded time. Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

run_suite() {
  local dir=$1
  shift
  echo "== ctest in ${dir}"
  ctest --test-dir "$dir" -j "$jobs" --timeout 600 "$@"
}

echo "== build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLO_WERROR=ON \
  -DMARLO_BUILD_BENCH=ON
cmake --build build -j "$jobs"
run_suite build

echo "== build with Clang (thread-safety analysis, warnings as errors)"
# Compiles every target; the checks are the compiler's, so nothing is run.
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARLO_WERROR=ON -DMARLO_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS="-Wthread-safety" -DCMAKE_C_FLAGS="-Wthread-safety"
cmake --build build-clang -j "$jobs"

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
san_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARLO_WERROR=ON \
  -DMARLO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$san_flags" -DCMAKE_C_FLAGS="$san_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-asan

echo "== build with ThreadSanitizer"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLO_WERROR=ON \
  -DMARLO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$tsan_flags" -DCMAKE_C_FLAGS="$tsan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  run_suite build-tsan

echo "== fuzzers (clang, libFuzzer)"
fuzz_flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARLO_BUILD_TESTS=OFF -DMARLO_BUILD_BENCH=OFF -DMARLO_BUILD_EXAMPLES=OFF \
  -DMARLO_BUILD_FUZZERS=ON -DCMAKE_CXX_FLAGS="$fuzz_flags" -DCMAKE_C_FLAGS="$fuzz_flags"
cmake --build build-fuzz -j "$jobs" --target fuzzers
fuzzers=$(find build-fuzz/tests/fuzz -maxdepth 1 -type f -name '*_fuzzer' -perm -u+x 2>/dev/null | sort)
for f in $fuzzers; do
  echo "== $(basename "$f")"
  corpus=$(mktemp -d)
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$f" -max_total_time=12 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done

echo "== all suites passed"
