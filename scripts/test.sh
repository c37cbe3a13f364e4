#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole CTest suite; then builds
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the suite once more.
# Exits non-zero on any failure.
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
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLO_WERROR=ON
cmake --build build -j "$jobs"
run_suite build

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

echo "== all suites passed"
