#!/usr/bin/env bash
# Builds the satellite-capable reflector (GeuReflector) from its upstream
# source tarball into a cache directory outside the work tree and prints the
# path of the built svxreflector binary on stdout.
#
#   VESK_REAL_REFLECTOR="$(scripts/upstream/reflector.sh)"
#   -> ~/.cache/chan_vesk/geureflector-<sha256 prefix>/build/bin/svxreflector
#
# VESK_CACHE moves the cache (default ~/.cache/chan_vesk); VESK_REFLECTOR_TARBALL
# names another tarball (default ../shared/upstream/GeuReflector-7e625dd.tar.gz).
#
# Exit codes: 0 built (or already built), 3 tarball absent (callers skip),
# anything else a failed build (the tail of its log is printed on stderr).
#
# The cache directory is named after the tarball's checksum and reused once a
# build completed there (its stamp file is written last), so a second run
# costs seconds.  Nothing is installed and nothing is started.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
TARBALL="${VESK_REFLECTOR_TARBALL:-$ROOT/../shared/upstream/GeuReflector-7e625dd.tar.gz}"

if [ ! -f "$TARBALL" ]; then
  echo "reflector: skipped, upstream source $TARBALL is absent" >&2
  exit 3
fi

SUM="$(sha256sum "$TARBALL" | cut -c1-12)"
CACHE="${VESK_CACHE:-$HOME/.cache/chan_vesk}/geureflector-$SUM"
BIN="$CACHE/build/bin/svxreflector"
STAMP="$CACHE/.complete"

if [ -f "$STAMP" ] && [ -x "$BIN" ]; then
  echo "$BIN"
  exit 0
fi

# One build at a time per cache directory: a second caller waits for the
# first and then finds the stamp.
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
if [ -f "$STAMP" ] && [ -x "$BIN" ]; then
  echo "$BIN"
  exit 0
fi

LOG="$CACHE/build.log"
fail() {
  echo "reflector: $1 failed; last lines of $LOG:" >&2
  tail -n 30 "$LOG" >&2
  exit 1
}

rm -rf "$CACHE/src" "$CACHE/build"
: >"$LOG"
echo "reflector: building from $TARBALL into $CACHE (a few minutes)" >&2
mkdir -p "$CACHE/src"
tar -xzf "$TARBALL" -C "$CACHE/src" --strip-components=1 >>"$LOG" 2>&1 || fail "unpacking"

# Only the reflector is needed: no audio devices, no GUI, and neither MQTT
# nor Redis (the tests configure neither).
cmake -S "$CACHE/src/src" -B "$CACHE/build" -DCMAKE_BUILD_TYPE=Release \
  -DUSE_ALSA=OFF -DUSE_OSS=OFF -DUSE_QT=OFF -DWITH_MQTT=OFF -DWITH_REDIS=OFF \
  >>"$LOG" 2>&1 || fail "configuring"
cmake --build "$CACHE/build" --target svxreflector -j"${JOBS:-2}" >>"$LOG" 2>&1 || fail "building"
[ -x "$BIN" ] || fail "finding $BIN after the build"

touch "$STAMP"
echo "$BIN"
