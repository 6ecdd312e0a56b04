#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them.  Usage: scripts/bench.sh
# [extra Google Benchmark flags, e.g. --benchmark_filter=Encode].
# The *VsDirect / *VsPlain cases time both sides alternately in one loop and
# report their quotient as the "ratio" counter, next to its "target".
# bench_scale runs 32 calls for VESK_SCALE_SECONDS (60 by default; a few
# seconds make a smoke run) on one CPU; VESK_SCALE_SPREAD=1 lets its
# threads spread.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BENCH_BUILD_DIR:-$ROOT/build-bench}"
JOBS="${JOBS:-2}"
BENCHES=(bench_audio bench_codec bench_voice bench_override bench_worker bench_scale bench_delay)
export VESK_SCALE_SECONDS="${VESK_SCALE_SECONDS:-60}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$BUILD" --target "${BENCHES[@]}" -j"$JOBS"

for b in "${BENCHES[@]}"; do
  echo "== $b"
  "$BUILD/bench/$b" --benchmark_min_time=0.5 "$@"
done
