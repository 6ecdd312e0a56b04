#!/usr/bin/env bash
# Real-host phase for one Asterisk release: builds chan_vesk.so against that
# release's installed headers, checks it against its binary, and runs the
# scenarios in tests/realhost/scenarios/ in it.
#
#   tests/realhost/run.sh [ASTERISK_PREFIX]
#
# Without a prefix it asks scripts/upstream/asterisk.sh for the reference
# release's (exit 3 there, "no tarball", is passed on);
# `tests/realhost/run.sh "$(scripts/upstream/asterisk.sh 20)"` runs on 20.
# The module is built with warnings as errors in build-realhost/<release>/;
# its undefined and exported symbols are checked against the release's
# binary (symbols.sh); a program printing the stand-in's numeric constants
# is built against both sets of headers and the outputs compared: on the
# reference release they must be equal, on another a difference is listed
# as specific to that release.
#
# For each scenario the runner writes a fresh configuration in a temporary
# directory (the scenario's own *.conf files replace the defaults, with
# @RH_DIR@ standing for that directory), runs the scenario's setup.sh if it
# has one (parents and satellites to start before the module loads),
# starts Asterisk as a daemon, loads chan_vesk.so, runs the scenario's
# run.sh with the helpers of lib.sh, unloads the module, stops Asterisk and
# whatever the scenario started, and checks that no log line names a path
# of the machine that built the module.  A scenario with a `releases` file
# runs only on the releases it lists (major numbers; its first comment line
# says why, and is printed when it is skipped).  A scenario with an
# `open-fault` file shows a fault of the module not mended yet: its first
# line says which; it is skipped, saying so, unless VESK_REALHOST_OPEN_FAULTS
# is set.  Everything runs in a
# private network namespace with loopback only (see below); where none can
# be made, scenarios that need a parent are skipped.
#
# After the constants check, the build (with vesk-panel) is installed into
# a staging root by tests/install/staging.sh.
#
# Last ("other-release"), on a release other than the one a module was
# built for, that module is loaded and must be refused with its one line:
# the reference release's build serves on the others, another release's on
# the reference (skipped with a line when there is none yet).
#
# Environment: VESK_REALHOST_BUILD (build dir, default
# build-realhost/<release>), VESK_REALHOST_ONLY (run only the scenarios whose
# name matches this regex), VESK_REALHOST_KEEP=1 (keep the temporary
# directories), RH_VERBOSE=1, VESK_STANDIN_BUILD (the normal build with the
# tools scenarios use: vesk-satellite, vesk-likeness, vesk-parent; default
# build), VESK_REAL_REFLECTOR (the real parent; default:
# scripts/upstream/reflector.sh), VESK_PJSUA (pjsua; default:
# scripts/upstream/pjsua.sh, built when a scenario first asks for it).
#
# The last lines are "realhost: N skipped" and "realhost: N ran, N passed,
# N failed" (the scenarios and the runner's own checks: constants, staging install,
# other release; a skipped scenario
# did not run); the exit status is non-zero when the build failed, a check
# failed, or no scenario ran.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# Reflectors cannot be told which address to listen on, so the runner moves
# itself, and every Asterisk, parent and satellite it starts, into a network
# namespace of its own where loopback is the only interface: as root with
# unshare --net, otherwise inside a user namespace.  Where neither is
# allowed, scenarios that start a parent are skipped.
if [ -z "${VESK_RH_NETNS:-}" ]; then
  for how in "unshare --net" "unshare --user --map-root-user --net"; do
    if $how true 2>/dev/null; then
      # shellcheck disable=SC2086
      exec $how -- env VESK_RH_NETNS=private bash "${BASH_SOURCE[0]}" "$@"
    fi
  done
  VESK_RH_NETNS="none (unshare --net is refused, as root and in a user namespace)"
elif [ "$VESK_RH_NETNS" = private ] && ! ip link set lo up 2>/dev/null; then
  VESK_RH_NETNS="none (loopback cannot be brought up in the private network)"
fi
export VESK_RH_NETNS

prefix="${1:-${VESK_ASTERISK_PREFIX:-}}"
if [ -z "$prefix" ]; then
  prefix="$("$root/scripts/upstream/asterisk.sh")"
  rc=$?
  if [ $rc -ne 0 ]; then exit $rc; fi
fi
if [ ! -x "$prefix/sbin/asterisk" ] || [ ! -f "$prefix/include/asterisk.h" ]; then
  echo "realhost: $prefix is not an Asterisk install with headers" >&2
  exit 2
fi
# "Asterisk 22.10.1"
release="$("$prefix/sbin/asterisk" -V 2>/dev/null | awk '{ print $2 }')"
major="${release%%.*}"
reference="$("$root/scripts/upstream/asterisk.sh" --reference)"
if [ -z "$release" ]; then
  echo "realhost: $prefix/sbin/asterisk -V names no release" >&2
  exit 2
fi
echo "realhost: Asterisk $release ($prefix)"

# Runner checks outside scenarios: each counts as one more that ran.
checks_passed=0 checks_failed=0
runner_check() { # 0|1 (failed)
  if [ "$1" -eq 0 ]; then checks_passed=$((checks_passed + 1)); else checks_failed=$((checks_failed + 1)); fi
}

# --- the module, built against the real headers, warnings as errors ---------
# build_module BUILD-DIR PREFIX: configures and builds chan_vesk.so there,
# its output in BUILD-DIR/realhost-build.log.
build_module() {
  mkdir -p "$1"
  { cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_HOST_INCLUDE="$2/include" \
      -DVESK_WERROR=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DVESK_FUZZ=OFF &&
    cmake --build "$1" -j"${JOBS:-2}" --target chan_vesk; } >"$1/realhost-build.log" 2>&1
}

build="${VESK_REALHOST_BUILD:-$root/build-realhost/$release}"
buildlog="$build/realhost-build.log"
echo "realhost: building chan_vesk.so against $prefix/include"
if ! build_module "$build" "$prefix"; then
  echo "realhost: the module does not build against Asterisk $release's headers:"
  grep -E "error|warning|Error" "$buildlog" | head -n 30
  echo "realhost: 0 ran, 0 passed, 1 failed"
  exit 1
fi
if grep -q "warning:" "$buildlog"; then
  echo "realhost: the build against Asterisk $release's headers warns:"
  grep "warning:" "$buildlog" | head -n 30
  echo "realhost: 0 ran, 0 passed, 1 failed"
  exit 1
fi
grep -o "Asterisk headers in .*" "$buildlog" | sed 's/^/realhost: /'
module="$build/modules/chan_vesk.so"

# Every host symbol the module needs is this release's, under its C name,
# and none it exports shadows one of the host's.
if ! "$here/symbols.sh" "$module" "$prefix/sbin/asterisk" | sed 's/^/realhost: /'; then
  echo "realhost: 0 ran, 0 passed, 1 failed"
  exit 1
fi

# The stand-in's numeric constants against this release's: the same program
# printing them is built against both sets of headers.  The stand-in is the
# reference release, so there they must be equal; a difference on another
# release is listed as that release's own (the module, built against that
# release's headers, gets its values).
constants_failed=0
cdir="$build/constants"
mkdir -p "$cdir"
python3 "$here/constants.py" "$root/standin-host/include" "$prefix/include" "$cdir/constants.cpp"
cflags=(-std=gnu++17 -Wall -Werror -I"$root/src" -DAST_MODULE='"constants"' -DAST_MODULE_SELF_SYM=__internal_constants_self
  -DVESK_HOST_RELEASE=22)
if ! g++ "${cflags[@]}" -I"$root/standin-host/include" "$cdir/constants.cpp" -o "$cdir/standin" >"$cdir/build.log" 2>&1 ||
  ! g++ "${cflags[@]}" -Dtypeof=__typeof__ -I"$prefix/include" "$cdir/constants.cpp" -o "$cdir/real" \
    -Wl,--unresolved-symbols=ignore-all >>"$cdir/build.log" 2>&1; then
  echo "realhost: the constants check does not build:"
  head -n 20 "$cdir/build.log"
  constants_failed=1
else
  "$cdir/standin" >"$cdir/standin.txt"
  "$cdir/real" >"$cdir/real.txt"
  # NAME stand-in-value real-value, for each constant whose values differ.
  differing="$(join <(sort "$cdir/standin.txt") <(sort "$cdir/real.txt") | awk '$2 != $3')"
  only_standin="$(join -v1 <(sort "$cdir/standin.txt") <(sort "$cdir/real.txt"))"
  same=$(($(wc -l <"$cdir/real.txt") - $(grep -c . <<<"$differing")))
  if [ -n "$only_standin" ]; then
    echo "realhost: constants of the stand-in that Asterisk $release does not define:"
    sed 's/^/    /' <<<"$only_standin"
    constants_failed=1
  fi
  if [ -z "$differing" ]; then
    echo "realhost: $same constants are the same in the stand-in and Asterisk $release's headers; release-specific: none"
  elif [ "$major" = "${reference%%.*}" ]; then
    echo "realhost: stand-in constants differ from the reference release's (name, stand-in, Asterisk $release):"
    sed 's/^/    /' <<<"$differing"
    constants_failed=1
  else
    echo "realhost: $same constants are the same in the stand-in and Asterisk $release's headers; specific to $release (name, stand-in = $reference, $release):"
    sed 's/^/    /' <<<"$differing"
  fi
fi
runner_check "$constants_failed"

# What a packager gets from this build: cmake --install into a staging root
# installs the module, its sample and the panel, and the module needs no
# library of the stand-in (tests/install/staging.sh).  Once, on the
# reference release: what is installed does not depend on the release.
staging_install() {
  echo "realhost: installing this build into a staging root"
  if ! cmake --build "$build" -j"${JOBS:-2}" --target vesk-panel >>"$buildlog" 2>&1; then
    echo "realhost: vesk-panel does not build in the real-host build (see $buildlog)"
    return 1
  fi
  "$root/tests/install/staging.sh" "$build" | sed 's/^/    /'
}
if [ "$major" = "${reference%%.*}" ]; then
  if staging_install; then runner_check 0; else runner_check 1; fi
fi

# --- one Asterisk per scenario ----------------------------------------------
write_config() { # dir
  local d="$1"
  mkdir -p "$d/etc" "$d/modules" "$d/log" "$d/run" "$d/lib" "$d/spool" "$d/cache" "$d/keys" "$d/agi"
  ln -s "$prefix"/lib/asterisk/modules/*.so "$d/modules/"
  ln -s "$module" "$d/modules/chan_vesk.so"
  cat >"$d/etc/asterisk.conf" <<CONF
[directories]
astetcdir => $d/etc
astmoddir => $d/modules
astvarlibdir => $d/lib
astdbdir => $d/lib
astkeydir => $d/keys
astdatadir => $prefix/var/lib/asterisk
astagidir => $d/agi
astspooldir => $d/spool
astrundir => $d/run
astlogdir => $d/log
astsbindir => $prefix/sbin
astcachedir => $d/cache

[options]
verbose = 3
debug = 0
nofork = no
CONF
  cat >"$d/etc/modules.conf" <<'CONF'
[modules]
autoload = yes
noload = chan_vesk.so
CONF
  cat >"$d/etc/logger.conf" <<'CONF'
[general]
dateformat = %F %T.%3q

[logfiles]
full => notice,warning,error,verbose,dtmf
CONF
  # The manager and the HTTP server stay off; a scenario that needs them
  # brings its own file with bindaddr = 127.0.0.1.
  printf '[general]\nenabled = no\n' >"$d/etc/manager.conf"
  printf '[general]\nenabled = no\n' >"$d/etc/http.conf"
  printf '[general]\n' >"$d/etc/vesk.conf"
  printf '[general]\nstatic = yes\nwriteprotect = yes\n\n[default]\n' >"$d/etc/extensions.conf"
  printf '[general]\n' >"$d/etc/musiconhold.conf"
  # Where this release has them, the phone and radio-link drivers load
  # with nothing to serve and listen on loopback only; a scenario that uses
  # them brings its own pjsip.conf, iax.conf or rtp.conf.
  printf '[general]\nbindaddr = 127.0.0.1\n' >"$d/etc/iax.conf"
  printf '; no transport, no endpoint\n' >"$d/etc/pjsip.conf"
}

ast_running() { # dir
  local pid
  pid="$(cat "$1/run/asterisk.pid" 2>/dev/null)" || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

start_asterisk() { # dir
  local d="$1" i
  "$prefix/sbin/asterisk" -C "$d/etc/asterisk.conf" -n >"$d/log/daemon.out" 2>&1 || return 1
  for ((i = 0; i < 300; i++)); do
    if "$prefix/sbin/asterisk" -C "$d/etc/asterisk.conf" -rx "core waitfullybooted" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

stop_asterisk() { # dir
  local d="$1" i pid
  pid="$(cat "$d/run/asterisk.pid" 2>/dev/null)"
  "$prefix/sbin/asterisk" -C "$d/etc/asterisk.conf" -rx "core stop now" >/dev/null 2>&1
  for ((i = 0; i < 150; i++)); do
    ast_running "$d" || return 0
    sleep 0.2
  done
  echo "    Asterisk did not stop; ending process $pid"
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  return 1
}

# Runs one scenario; prints its checks and returns non-zero on failure.
run_scenario() { # scenario-dir
  local src="$1" d rc=0
  d="$(mktemp -d /tmp/vesk-rh.XXXXXX)" # short: the console socket path is limited
  write_config "$d"
  # Lines of a scenario's asterisk.options join asterisk.conf's [options].
  if [ -f "$src/asterisk.options" ]; then cat "$src/asterisk.options" >>"$d/etc/asterisk.conf"; fi
  # A scenario's files name their temporary directory as @RH_DIR@.
  local conf
  for conf in "$src"/*.conf; do
    [ -f "$conf" ] && sed "s|@RH_DIR@|$d|g" "$conf" >"$d/etc/$(basename "$conf")"
  done

  (
    RH_PREFIX="$prefix" RH_RELEASE="$release" RH_DIR="$d" RH_SCENARIO="$src" RH_LOG="$d/log/full"
    # shellcheck source=lib.sh
    . "$here/lib.sh"
    trap rh_stop_children EXIT
    # setup.sh starts what must run before the module loads (parents,
    # satellites); it may skip the scenario (exit 77).
    if [ -f "$src/setup.sh" ]; then
      # shellcheck disable=SC1091
      . "$src/setup.sh"
    fi
    if ! start_asterisk "$d"; then
      echo "    FAIL: Asterisk did not start"
      tail -n 20 "$d/log/daemon.out" "$d/log/full" 2>/dev/null | sed 's/^/        | /'
      stop_asterisk "$d" >/dev/null
      exit 1
    fi
    expect_output "module load chan_vesk.so" "Loaded chan_vesk.so" "chan_vesk.so loads"
    expect_output "module show like chan_vesk" "chan_vesk\.so .*Running" "chan_vesk.so runs"
    if [ -f "$src/run.sh" ]; then
      # shellcheck disable=SC1091
      . "$src/run.sh"
    fi
    expect_output "module unload chan_vesk.so" "Unloaded chan_vesk.so" "chan_vesk.so unloads"
    expect_output "module show like chan_vesk" "0 modules loaded" "chan_vesk.so is gone after unload"
    expect_no_log "undefined symbol|Error loading module|Failed to load|Declined to load|[Ss]egmentation|Assertion" \
      "no load failure in the log"
    if ! stop_asterisk "$d"; then rh_fail "Asterisk stops"; fi
    rh_expect_no_build_paths "$d"
    if [ "$RH_FAILED" -ne 0 ]; then
      echo "    last lines of $RH_LOG:"
      tail -n 15 "$RH_LOG" | sed 's/^/        | /'
      rh_show_children_logs
    fi
    echo "    $RH_CHECKS checks, $RH_FAILED failed"
    [ "$RH_FAILED" -eq 0 ]
  ) || rc=$?

  if ast_running "$d"; then stop_asterisk "$d" >/dev/null; fi
  if [ -n "${VESK_REALHOST_KEEP:-}" ]; then
    echo "    kept $d"
  else
    rm -rf "$d"
  fi
  return $rc
}

# Why a scenario does not run on this release (its `releases` file's first
# comment line), or nothing when it does.
not_for_this_release() { # scenario-dir
  local f="$1/releases" r
  [ -f "$f" ] || return 1
  for r in $(sed 's/#.*//' "$f"); do
    if [ "$r" = "$major" ] || [ "$r" = "$release" ]; then return 1; fi
  done
  r="$(grep -m1 '^#' "$f" | sed 's/^#[[:space:]]*//')"
  echo "${r:-it runs on Asterisk $(sed 's/#.*//' "$f" | xargs) only}"
}

ran=0 passed=0 failed=0 skipped=0
echo "realhost: private network: $VESK_RH_NETNS"
for src in "$here"/scenarios/*/; do
  src="${src%/}"
  name="$(basename "$src")"
  if [ -n "${VESK_REALHOST_ONLY:-}" ] && ! [[ "$name" =~ $VESK_REALHOST_ONLY ]]; then continue; fi
  if why="$(not_for_this_release "$src")"; then
    echo "realhost: scenario $name"
    echo "    SKIP on $release: $why"
    skipped=$((skipped + 1))
    continue
  fi
  if [ -f "$src/open-fault" ] && [ -z "${VESK_REALHOST_OPEN_FAULTS:-}" ]; then
    echo "realhost: scenario $name"
    echo "    SKIP: it shows a fault not mended yet: $(grep -m1 . "$src/open-fault"); VESK_REALHOST_OPEN_FAULTS=1 runs it"
    skipped=$((skipped + 1))
    continue
  fi
  echo "realhost: scenario $name"
  run_scenario "$src"
  case $? in
    0) ran=$((ran + 1)) passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;; # not counted as ran
    *) ran=$((ran + 1)) failed=$((failed + 1)) ;;
  esac
done

# --- a module built for another release is refused with one line ----------
# The reference release's build serves on the others; on the reference,
# another release's build that is already there (brought up to date).
foreign=""
[ -n "${VESK_REALHOST_BUILD:-}" ] || for other in "$root"/build-realhost/*/; do
  other="$(basename "$other")"
  [ "$other" = "$release" ] && continue
  # Its Asterisk must still be there (a cache moved with VESK_CACHE is not).
  inc="$(sed -n 's/^VESK_HOST_INCLUDE:PATH=//p' "$root/build-realhost/$other/CMakeCache.txt" 2>/dev/null)"
  [ -n "$inc" ] && [ -f "$inc/asterisk.h" ] || continue
  if [ "$other" = "$reference" ] || [ -z "$foreign" ]; then foreign="$other"; fi
done
if [ -n "${VESK_REALHOST_ONLY:-}" ] && ! [[ other-release =~ $VESK_REALHOST_ONLY ]]; then
  : # not asked for
elif [ -z "$foreign" ]; then
  echo "realhost: other-release: a chan_vesk.so built for another release"
  echo "    SKIP: no module built in build-realhost/ for a release other than $release yet"
elif ! cmake --build "$root/build-realhost/$foreign" -j"${JOBS:-2}" --target chan_vesk \
  >"$root/build-realhost/$foreign/realhost-build.log" 2>&1; then
  echo "realhost: other-release: the chan_vesk.so built for $foreign"
  echo "    FAIL: it does not build any more (build-realhost/$foreign/realhost-build.log)"
  runner_check 1
else
  echo "realhost: other-release: the chan_vesk.so built for $foreign"
  d="$(mktemp -d /tmp/vesk-rh.XXXXXX)"
  write_config "$d"
  rm "$d/modules/chan_vesk.so"
  ln -s "$root/build-realhost/$foreign/modules/chan_vesk.so" "$d/modules/chan_vesk.so"
  (
    RH_PREFIX="$prefix" RH_RELEASE="$release" RH_DIR="$d" RH_SCENARIO="$here" RH_LOG="$d/log/full"
    # shellcheck source=lib.sh
    . "$here/lib.sh"
    start_asterisk "$d" || { echo "    FAIL: Asterisk did not start"; exit 1; }
    expect_no_output "module load chan_vesk.so" "Loaded chan_vesk.so" "the module built for $foreign does not load"
    wait_log "VESK: this chan_vesk.so is built for Asterisk ${foreign%%.*} and cannot run in Asterisk $release; .*\(supported: Asterisk [0-9, and]+\)$" 5
    expect_no_log "undefined symbol|[Ss]egmentation|Assertion" "refused by the module, not by the loader"
    expect_output "core show channeltypes" "channel drivers registered" "Asterisk keeps running"
    expect_no_output "core show channeltypes" "^VESK " "no VESK channel type"
    grep -m1 -o "VESK: this chan_vesk.so.*" "$RH_LOG" | sed 's/^/    /'
    stop_asterisk "$d" || rh_fail "Asterisk stops"
    echo "    $RH_CHECKS checks, $RH_FAILED failed"
    [ "$RH_FAILED" -eq 0 ]
  )
  runner_check $(($? != 0))
  if ast_running "$d"; then stop_asterisk "$d" >/dev/null; fi
  [ -n "${VESK_REALHOST_KEEP:-}" ] && echo "    kept $d" || rm -rf "$d"
fi

ran=$((ran + checks_passed + checks_failed))
passed=$((passed + checks_passed))
failed=$((failed + checks_failed))

echo "realhost: $skipped skipped"
echo "realhost: $ran ran, $passed passed, $failed failed"
[ "$ran" -gt 1 ] && [ "$failed" -eq 0 ]
