#!/usr/bin/env bash
# Installs what is missing, builds the module, the test crash agent and the example host, and
# runs the host: it loads libmarlo_ext.so, starts and stops the engine and calls every export,
# printing what the module writes and what each call returned.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLO_BUILD_TESTS=ON \
  -DMARLO_BUILD_EXAMPLES=ON >/dev/null
cmake --build build -j "$(nproc)" --target marlo_host marlo_ext marlo_test_agent
exec build/bin/marlo_host
