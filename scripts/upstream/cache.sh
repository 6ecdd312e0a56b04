# Shared preamble of the upstream build scripts (sourced, not run): where a
# build of an upstream tarball lives in the cache, how concurrent runs of the
# same build wait for each other, and how a step's failure is reported.
#
#   up_open NAME TARBALL SIGNATURE   exit 3 when TARBALL is absent; else sets
#                                    UP_DIR (the build's own directory),
#                                    UP_LOG and UP_STAMP
#   up_ready                         true when a build with this signature
#                                    finished in UP_DIR (its stamp is written
#                                    last)
#   up_reuse OUTPUT CHECK...         when a build with this signature
#                                    finished and CHECK holds, prints
#                                    OUTPUT and ends the script (call it
#                                    before up_lock and again after it)
#   up_lock                          waits until no other run builds UP_DIR
#   up_fresh                         empties UP_DIR for a new build
#   up_step WHAT command...          runs a step into UP_LOG; a failure ends
#                                    the script with the log's tail
#   up_finish                        writes the stamp
#
# UP_DIR is <cache>/<NAME>-<tarball sha256, 12>-<signature sha256, 12>: a
# build made with other options (another worktree's module list, say) lives
# in a directory of its own, so no run ever deletes a build another run
# uses.  The cache is VESK_CACHE (default ~/.cache/chan_vesk).  The lock is a
# file beside UP_DIR, so emptying the directory keeps it.

up_open() { # NAME TARBALL SIGNATURE
  local name="$1" tarball="$2" sum sig
  UP_NAME="$name"
  UP_SIGNATURE="$3"
  if [ ! -f "$tarball" ]; then
    echo "$name: no upstream source at $tarball; what needs it is skipped" >&2
    exit 3
  fi
  UP_TARBALL="$(cd "$(dirname "$tarball")" && pwd)/$(basename "$tarball")"
  sum="$(sha256sum "$UP_TARBALL" | cut -c1-12)"
  sig="$(printf '%s' "$UP_SIGNATURE" | sha256sum | cut -c1-12)"
  UP_CACHE="${VESK_CACHE:-$HOME/.cache/chan_vesk}"
  UP_DIR="$UP_CACHE/$name-$sum-$sig"
  UP_LOG="$UP_DIR/build.log"
  UP_STAMP="$UP_DIR/complete"
}

up_ready() {
  [ -f "$UP_STAMP" ] && [ "$(cat "$UP_STAMP")" = "$UP_SIGNATURE" ]
}

up_reuse() { # OUTPUT CHECK...
  local output="$1"
  shift
  if up_ready && "$@"; then
    echo "$output"
    exit 0
  fi
}

up_lock() {
  mkdir -p "$UP_CACHE"
  exec {UP_LOCK_FD}>"$UP_DIR.lock"
  if ! flock -n "$UP_LOCK_FD"; then
    echo "$UP_NAME: another run is building $UP_DIR; waiting for it" >&2
    flock "$UP_LOCK_FD"
  fi
}

up_fresh() {
  rm -rf "$UP_DIR"
  mkdir -p "$UP_DIR"
  : >"$UP_LOG"
  UP_STARTED=$SECONDS
}

up_fail() {
  echo "$UP_NAME: $1 failed; last lines of $UP_LOG:" >&2
  tail -n 40 "$UP_LOG" >&2
  exit 1
}

up_step() { # WHAT command...
  local what="$1" t0=$SECONDS
  shift
  echo "== $what" >>"$UP_LOG"
  "$@" >>"$UP_LOG" 2>&1 || up_fail "$what"
  echo "== $what: $((SECONDS - t0)) s" >>"$UP_LOG"
}

up_finish() {
  echo "$UP_NAME: built in $((SECONDS - UP_STARTED)) s ($UP_DIR)" >&2
  echo "$UP_SIGNATURE" >"$UP_STAMP"
}
