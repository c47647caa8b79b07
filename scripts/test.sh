#!/usr/bin/env bash
# Builds everything and runs the whole test suite: first under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the normal build; each run ends with the list of skipped tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=2
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs the suite of one build folder, then lists every skipped test; fails when a test failed or
# skipped for another reason than the user it runs as or the absent shared recordings.
run_suite() {  # build folder
  local status=0
  (cd "$1" && ctest --output-on-failure -j"$jobs" --timeout 600 --output-junit ctest-junit.xml \
     --test-output-size-passed 4000000 --test-output-size-failed 4000000) || status=$?
  echo "Skipped tests in $1:"
  /usr/bin/python3 scripts/list-skips.py "$1/ctest-junit.xml" || status=1
  return "$status"
}

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMIRVALE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
run_suite build-asan

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
run_suite build
