#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 20) from its seed corpus.
# Usage: scripts/fuzz.sh [FUZZ_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-20}}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRALLYBOARD_FUZZ=ON -DBUILD_TESTING=OFF \
  -DRALLYBOARD_BENCH=OFF -DRALLYBOARD_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build/fuzz --target fuzz_targets --parallel "$(nproc)"
# The request target's server leaves its threads to exit(): no leak report.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/fuzz --output-on-failure --parallel 4 -L fuzz
