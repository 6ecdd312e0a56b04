#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them.  Usage: scripts/bench.sh
# [extra Google Benchmark flags, e.g. --benchmark_filter=Encode].
# The *VsDirect / *VsPlain cases time both sides alternately in one loop and
# report their quotient as the "ratio" counter, next to its "target".
# bench_scale runs 32 calls for VESK_SCALE_SECONDS (60 by default; a few
# seconds make a smoke run) on one CPU; VESK_SCALE_SPREAD=1 lets its
# threads spread.
# Last, the real-host scale benchmark (bench/realhost/scale, through the
# real-host runner): 32 SIPp calls into Asterisk 22 on one link to the real
# parent, unkeyed, keyed, unkeyed again, against libopus encode plus a
# framed send (bench_send_floor) beside the keyed window.  VESK_BENCH_REALHOST=0 leaves it out;
# VESK_RH_SCALE_WINDOW (20 s) and VESK_RH_SCALE_PROFILE=1 (perf record of
# Asterisk while keyed) tune it.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BENCH_BUILD_DIR:-$ROOT/build-bench}"
JOBS="${JOBS:-2}"
BENCHES=(bench_audio bench_codec bench_voice bench_override bench_worker bench_scale bench_delay)
REALHOST="${VESK_BENCH_REALHOST:-1}"
export VESK_SCALE_SECONDS="${VESK_SCALE_SECONDS:-60}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$BUILD" --target "${BENCHES[@]}" bench_send_floor -j"$JOBS"

for b in "${BENCHES[@]}"; do
  echo "== $b"
  "$BUILD/bench/$b" --benchmark_min_time=0.5 "$@"
done

if [ "$REALHOST" != 0 ]; then
  echo "== realhost scale"
  if prefix="$("$ROOT/scripts/upstream/asterisk.sh" 22)"; then
    VESK_REALHOST_SCENARIOS="$ROOT/bench/realhost" VESK_BENCH_FLOOR="$BUILD/bench/bench_send_floor" \
      "$ROOT/tests/realhost/run.sh" "$prefix"
  else
    echo "no Asterisk 22 build (scripts/upstream/asterisk.sh 22); skipped"
  fi
fi
