#!/usr/bin/env bash
# Builds the satellite-capable reflector (GeuReflector) from its upstream
# source tarball into a cache directory outside the work tree and prints the
# path of the built svxreflector binary on stdout.
#
#   VESK_REAL_REFLECTOR="$(scripts/upstream/reflector.sh)"
#   -> <cache>/geureflector-<sum>-<sig>/build/bin/svxreflector
#
# VESK_CACHE moves the cache (default ~/.cache/chan_vesk); VESK_REFLECTOR_TARBALL
# names another tarball (default ../shared/upstream/GeuReflector-7e625dd.tar.gz).
#
# Exit codes: 0 built (or already built), 3 tarball absent (callers skip),
# anything else a failed build (the tail of its log is printed on stderr).
# A finished build costs seconds the next time; two runs of the same build
# wait for each other (see cache.sh).  Nothing is installed and nothing is
# started.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=cache.sh
. "$here/cache.sh"
tarball="${VESK_REFLECTOR_TARBALL:-$repo/../shared/upstream/GeuReflector-7e625dd.tar.gz}"

# Only the reflector is needed: no audio devices, no GUI, and neither MQTT
# nor Redis (the tests configure neither).
CMAKE_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DUSE_ALSA=OFF -DUSE_OSS=OFF -DUSE_QT=OFF
  -DWITH_MQTT=OFF -DWITH_REDIS=OFF)
signature="recipe 1; cmake: ${CMAKE_OPTIONS[*]}; target: svxreflector"

up_open geureflector "$tarball" "$signature"
bin="$UP_DIR/build/bin/svxreflector"
up_reuse "$bin" test -x "$bin"
up_lock
up_reuse "$bin" test -x "$bin"
up_fresh
echo "reflector.sh: building the reflector in $UP_DIR (log: $UP_LOG)" >&2
mkdir -p "$UP_DIR/src"
up_step "unpack" tar -xzf "$tarball" -C "$UP_DIR/src" --strip-components=1
up_step "configure" cmake -S "$UP_DIR/src/src" -B "$UP_DIR/build" "${CMAKE_OPTIONS[@]}"
up_step "build" cmake --build "$UP_DIR/build" --target svxreflector -j"${VESK_JOBS:-${JOBS:-2}}"
[ -x "$bin" ] || up_fail "the build (no $bin)"
up_finish
echo "$bin"
