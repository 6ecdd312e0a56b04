#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test phase:
#   1. the full suite in a normal build,
#   2. the real host, once per supported Asterisk release (20, 22, 23): the
#      module built against that Asterisk, built from its upstream tarball,
#      loaded and driven there (tests/realhost); one line per release (the
#      reference release 22 always, 20 and 23 when already built: see
#      scripts/realhost.sh),
#   3. the full suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#      (leaks included),
#   4. the threaded tests under ThreadSanitizer,
#   5. a short bounded run of every fuzz target,
#   6. the web panel in headless chromium against the normal build's
#      vesk-panel, vesk-node and vesk-parent (tests/panel_ui).
# Real programs built from ../shared/upstream (Asterisk, the reflector,
# pjsua) are skipped with one line when their tarball is absent. Every other
# phase fails when it finds nothing to run.
#
# Output ends with one line per phase (its counts and how long it took) and
# then, alone on the last line, "N passed, N failed" over all phases. The
# exit status is non-zero when anything failed or a phase ran nothing.
# The real host runs Asterisk 20 and 23 when their builds are in the cache
# (scripts/realhost.sh 20 23 builds and runs them).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
export JOBS

bash scripts/setup.sh || exit 1

PHASES=()    # one summary line per phase
TOTAL_PASSED=0
TOTAL_FAILED=0
STATUS=0
PHASE_START=$SECONDS

# phase_start: the next phase's time counts from here.
phase_start() { PHASE_START=$SECONDS; }
took() { local t=$((SECONDS - PHASE_START)); printf '%d min %02d s' $((t / 60)) $((t % 60)); }

# record NAME PASSED FAILED [NOTE [TIME]]: a phase's counts and how long it
# took (default: since phase_start); a phase that ran nothing fails.
record() {
  local name="$1" passed="$2" failed="$3" note="${4:-}" time="${5-$(took)}"
  note="$note${note:+${time:+; }}$time"
  TOTAL_PASSED=$((TOTAL_PASSED + passed))
  TOTAL_FAILED=$((TOTAL_FAILED + failed))
  if [ $((passed + failed)) -eq 0 ]; then
    note="${note:+$note; }nothing ran"
    TOTAL_FAILED=$((TOTAL_FAILED + 1))
    STATUS=1
  elif [ "$failed" -ne 0 ]; then
    STATUS=1
  fi
  PHASES+=("$(printf '%-22s %d passed, %d failed%s' "$name:" "$passed" "$failed" "${note:+ ($note)}")")
}

skip() { # NAME REASON
  PHASES+=("$(printf '%-22s skipped (%s)' "$1:" "$2")")
}


# Set-up leaves no reflector service behind: none enabled (systemd or init
# script links), none running from the system's binary.  The tests run
# their own copies from the cache, and only while a test runs.
setup_checks() {
  local passed=0 failed=0
  if command -v systemctl >/dev/null && systemctl is-enabled -q svxreflector.service 2>/dev/null; then
    echo "setup: svxreflector.service is enabled" >&2
    failed=$((failed + 1))
  else passed=$((passed + 1)); fi
  if ls /etc/rc[2-5].d/S[0-9][0-9]svxreflector >/dev/null 2>&1; then
    echo "setup: svxreflector starts with the system (/etc/rc?.d)" >&2
    failed=$((failed + 1))
  else passed=$((passed + 1)); fi
  if pgrep -f '^/usr/s?bin/svxreflector' >/dev/null; then
    echo "setup: the system's svxreflector is running" >&2
    failed=$((failed + 1))
  else passed=$((passed + 1)); fi
  record "setup leaves nothing" "$passed" "$failed"
}
setup_checks

# ctest_phase NAME BUILD-DIR [ctest args...]: runs ctest and records how
# many tests it ran; "No tests were found" records nothing ran.
ctest_phase() {
  local name="$1" dir="$2" out line total failed
  shift 2
  out="$(mktemp)"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$out"
  line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n1)"
  rm -f "$out"
  if [ -z "$line" ]; then
    record "$name" 0 0 "no ctest summary"
    return
  fi
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
  failed="$(sed -E 's/.*, ([0-9]+) tests failed out of.*/\1/' <<<"$line")"
  record "$name" $((total - failed)) "$failed"
}

build_phase() { # NAME BUILD-DIR TARGET... : builds; records a failed phase if it does not build
  local name="$1" dir="$2"
  shift 2
  local args=()
  for t in "$@"; do args+=(--target "$t"); done
  if ! cmake --build "$dir" -j"$JOBS" "${args[@]}"; then
    record "$name" 0 1 "build failed"
    return 1
  fi
}

# The real parent, when the tarball is there: tests that need it read
# VESK_REAL_REFLECTOR.
if [ -x scripts/upstream/reflector.sh ]; then
  echo "== real reflector"
  phase_start
  reflector="$(scripts/upstream/reflector.sh)"
  rc=$?
  if [ $rc -eq 0 ] && [ -x "$reflector" ]; then
    export VESK_REAL_REFLECTOR="$reflector"
    echo "real reflector: $VESK_REAL_REFLECTOR ($(took))"
  elif [ $rc -eq 3 ]; then
    echo "real reflector: no upstream tarball; tests against it skip"
  else
    echo "real reflector: build failed"
    record "real reflector build" 0 1 "build failed"
  fi
fi

echo "== normal build"
phase_start
if cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  build_phase "normal" build all; then
  ctest_phase "normal" build
fi

echo "== real host"
# One line per release, taken over as they are: the reference release
# built and run in full, the others when their build is in the cache
# (scripts/realhost.sh says why not otherwise).
phase_start
out="$(mktemp)"
scripts/realhost.sh --ci 2>&1 | tee "$out"
while IFS= read -r l; do
  name="$(sed -E 's/^(real host [0-9.]+):.*/\1/' <<<"$l")"
  if [[ "$l" =~ :\ +skipped\ \((.*)\)$ ]]; then
    skip "$name" "${BASH_REMATCH[1]}"
  elif [[ "$l" =~ :\ +([0-9]+)\ passed,\ ([0-9]+)\ failed\ \((.*)\)$ ]]; then
    record "$name" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}" ""
  fi
done < <(grep -E '^real host [0-9.]+: ' "$out")
grep -qE '^real host [0-9.]+: ' "$out" || record "real host" 0 1 "scripts/realhost.sh printed no release"
rm -f "$out"

echo "== AddressSanitizer build"
phase_start
if cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address -DVESK_BENCH=OFF >/dev/null &&
  build_phase "AddressSanitizer" build-asan all; then
  ASAN_OPTIONS=detect_leaks=1 ctest_phase "AddressSanitizer" build-asan
fi

echo "== ThreadSanitizer build (threaded tests)"
phase_start
if cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=thread -DVESK_BENCH=OFF >/dev/null &&
  build_phase "ThreadSanitizer" build-tsan threaded_tests; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest_phase "ThreadSanitizer" build-tsan -L threads
fi

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz targets (short run)"
  phase_start
  out="$(mktemp)"
  scripts/fuzz.sh "${FUZZ_SECONDS:-10}" 2>&1 | tee "$out"
  # A target passes when it ran executions and did not crash.
  passed="$(grep -cE '^fuzz_[a-z_]+: [1-9][0-9]* executions, no crash$' "$out")"
  failed="$(grep -cE '^fuzz_[a-z_]+: ' "$out")"
  failed=$((failed - passed))
  if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ] && grep -q . "$out"; then failed=1; fi
  rm -f "$out"
  record "fuzz" "$passed" "$failed" "targets"
else
  record "fuzz" 0 0 "scripts/fuzz.sh missing"
fi

echo "== web panel in a browser"
phase_start
out="$(mktemp)"
tests/panel_ui/run.sh build 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
line="$(grep -E '^panel_ui: [0-9]+ ran, [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped' "$out" | tail -n1)"
if [ $rc -eq 3 ]; then
  skip "web panel (browser)" "$(grep -m1 '^panel_ui: ' "$out" | sed 's/^panel_ui: //')"
elif [ -z "$line" ]; then
  record "web panel (browser)" 0 1 "runner ended without a summary"
else
  read -r passed failed skipped < <(sed -E 's/^panel_ui: [0-9]+ ran, ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 \2 \3/' <<<"$line")
  note=""
  [ "$skipped" -gt 0 ] && note="$skipped skipped"
  record "web panel (browser)" "$passed" "$failed" "$note"
fi
rm -f "$out"

echo
for p in "${PHASES[@]}"; do echo "$p"; done
echo "all phases: $((SECONDS / 60)) min $((SECONDS % 60)) s"
echo "$TOTAL_PASSED passed, $TOTAL_FAILED failed"
exit $STATUS
