#!/usr/bin/env bash
# Builds the protocol fuzz targets with clang and runs each for a bounded
# time.  Usage: scripts/fuzz.sh [seconds-per-target] (default 5).
# Corpora are kept in build-fuzz/corpus/<target> between runs.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-5}"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${JOBS:-2}"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all -j"$JOBS"

status=0
for target in fuzz_tcp_frame fuzz_peer_hello fuzz_peer_node_list fuzz_peer_messages fuzz_client_messages \
    fuzz_worker_receive fuzz_http_request; do
  corpus="$BUILD/corpus/$target"
  mkdir -p "$corpus" "$BUILD/crashes"
  log="$BUILD/$target.log"
  if "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
       -artifact_prefix="$BUILD/crashes/$target-" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} executions, no crash"
  else
    echo "$target: FAILED (see $log)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
