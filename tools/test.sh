#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the full suite in a normal build,
#   2. the full suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#      (leaks included),
#   3. the threaded tests under ThreadSanitizer,
#   4. a short bounded run of every fuzz target.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"

bash tools/setup.sh

SUMMARY="$(mktemp)"
trap 'rm -f "$SUMMARY"' EXIT

run_suite() { # build-dir ctest-args...
  local dir="$1"; shift
  ctest --test-dir "$dir" --output-on-failure --timeout 600 "$@" | tee -a "$SUMMARY"
}

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS"
run_suite build

echo "== AddressSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address -DVESK_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 run_suite build-asan

echo "== ThreadSanitizer build (threaded tests)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=thread -DVESK_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$JOBS" --target threaded_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_suite build-tsan -L threads

if [ -x tools/fuzz.sh ]; then
  echo "== fuzz targets (short run)"
  tools/fuzz.sh "${FUZZ_SECONDS:-10}"
fi

# One closing line over every suite run above.
awk '/tests failed out of/ { f += $(NF-4); t += $NF } END { print t - f " passed, " f " failed" }' "$SUMMARY"
