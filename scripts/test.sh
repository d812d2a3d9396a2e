#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: formatting, unit and
# in-process tests, black-box tests against the real binary, browser tests,
# then the Debian package (scripts/package_test.sh), then the unit and
# black-box tests again under ASan+UBSan and under TSan,
# then a clang build that checks the locking annotations, then the libFuzzer
# targets for a bounded time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --test

echo "== formatting"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

if [[ -f tests/browser/package-lock.json ]]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

jobs=$(nproc)
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
echo "== build"
scripts/build.sh build
echo "== tests"
ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== Debian package"
if [[ "$(id -u)" -eq 0 ]]; then
  JOBS=$jobs scripts/package_test.sh
else
  echo "skipped: the package test needs root (namespaces, another user)"
fi

for sanitizer in address thread; do
  echo "== tests under the ${sanitizer} sanitizer"
  scripts/build.sh "build/sanitize-$sanitizer" -DCMAKE_BUILD_TYPE=Debug \
    -DRALLYBOARD_SANITIZE="$sanitizer" -DRALLYBOARD_BENCH=OFF
  ctest --test-dir "build/sanitize-$sanitizer" --output-on-failure --parallel "$jobs" \
    --label-exclude browser
done
echo "== thread-safety analysis (clang)"
scripts/build.sh build/clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_TESTING=OFF -DRALLYBOARD_BENCH=OFF
echo "== fuzzing"
scripts/fuzz.sh
echo "== all tests passed"
