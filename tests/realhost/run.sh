#!/usr/bin/env bash
# Real-host phase: builds chan_vesk.so against the real Asterisk's installed
# headers and runs every scenario in tests/realhost/scenarios/ in that
# Asterisk.
#
#   tests/realhost/run.sh [ASTERISK_PREFIX]
#
# Without a prefix it asks scripts/upstream/asterisk.sh for one (exit 3 there,
# "no tarball", is passed on). For each scenario the runner writes a fresh
# configuration in a temporary directory (the scenario's own *.conf files
# replace the defaults, with @RH_DIR@ standing for that directory), runs
# the scenario's setup.sh if it has one (parents and satellites to start
# before the module loads), starts Asterisk as a daemon, loads chan_vesk.so,
# runs the scenario's run.sh with the helpers of lib.sh, unloads the module
# and stops Asterisk and whatever the scenario started.  Everything runs in
# a private network namespace with loopback only (see below); where none
# can be made, scenarios that need a parent are skipped.
#
# Environment: VESK_REALHOST_BUILD (build dir, default build-realhost),
# VESK_REALHOST_ONLY (run only the scenarios whose name matches this regex),
# VESK_REALHOST_KEEP=1 (keep the temporary directories), RH_VERBOSE=1,
# VESK_STANDIN_BUILD (the normal build with the tools scenarios use:
# vesk-satellite, vesk-likeness, vesk-parent; default build),
# VESK_REAL_REFLECTOR (the real parent; default: scripts/upstream/reflector.sh).
#
# Before the scenarios, a program printing the stand-in's numeric constants
# is built against both sets of headers and the outputs compared, and the
# build (with vesk-panel) is installed into a staging root by
# tests/install/staging.sh.
#
# The last lines are "realhost: N skipped" and "realhost: N ran, N passed,
# N failed" (the scenarios, the constants check and the staging install; a
# skipped scenario did not run); the exit status is non-zero when the build
# failed, a check failed, or no scenario ran.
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

# --- the module, built against the real headers, warnings as errors ---------
build="${VESK_REALHOST_BUILD:-$root/build-realhost}"
mkdir -p "$build"
buildlog="$build/realhost-build.log"
echo "realhost: building chan_vesk.so against $prefix/include"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_HOST_INCLUDE="$prefix/include" \
    -DVESK_WERROR=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DVESK_FUZZ=OFF &&
  cmake --build "$build" -j"${JOBS:-2}" --target chan_vesk; } >"$buildlog" 2>&1; then
  echo "realhost: the module does not build against the real headers:"
  grep -E "error|warning" "$buildlog" | head -n 30
  echo "realhost: 0 ran, 0 passed, 1 failed"
  exit 1
fi
if grep -q "warning:" "$buildlog"; then
  echo "realhost: the build against the real headers warns:"
  grep "warning:" "$buildlog" | head -n 30
  echo "realhost: 0 ran, 0 passed, 1 failed"
  exit 1
fi
module="$build/modules/chan_vesk.so"

# A host function declared without C linkage is looked up under a C++ name
# that the host does not export; catch that before Asterisk does.
mangled="$(nm -D --undefined-only "$module" | awk '$2 ~ /^_Z/ && $2 !~ /@(GLIBCXX|CXXABI)_/ { print $2 }')"
if [ -n "$mangled" ]; then
  echo "realhost: chan_vesk.so needs host symbols under C++ names:"
  c++filt <<<"$mangled" | sed 's/^/    /'
  echo "realhost: 0 ran, 0 passed, 1 failed"
  exit 1
fi

# The stand-in's numeric constants must be the real host's: the same program
# printing them is built against both sets of headers.
constants_differ=0
cdir="$build/constants"
mkdir -p "$cdir"
python3 "$here/constants.py" "$root/standin-host/include" "$prefix/include" "$cdir/constants.cpp"
cflags=(-std=gnu++17 -Wall -Werror -I"$root/src" -DAST_MODULE='"constants"' -DAST_MODULE_SELF_SYM=__internal_constants_self)
if ! g++ "${cflags[@]}" -I"$root/standin-host/include" "$cdir/constants.cpp" -o "$cdir/standin" >"$cdir/build.log" 2>&1 ||
  ! g++ "${cflags[@]}" -Dtypeof=__typeof__ -I"$prefix/include" "$cdir/constants.cpp" -o "$cdir/real" \
    -Wl,--unresolved-symbols=ignore-all >>"$cdir/build.log" 2>&1; then
  echo "realhost: the constants check does not build:"
  head -n 20 "$cdir/build.log"
  constants_differ=1
elif ! diff <("$cdir/standin") <("$cdir/real") >"$cdir/diff"; then
  echo "realhost: stand-in constants differ from the real host's (< stand-in, > real):"
  sed 's/^/    /' "$cdir/diff"
  constants_differ=1
else
  echo "realhost: $("$cdir/real" | wc -l) constants are the same in the stand-in and the real headers"
fi

# What a packager gets from this build: cmake --install into a staging root
# installs the module, its sample and the panel, and the module needs no
# library of the stand-in (tests/install/staging.sh).
install_failed=0
echo "realhost: installing this build into a staging root"
if ! cmake --build "$build" -j"${JOBS:-2}" --target vesk-panel >>"$buildlog" 2>&1; then
  echo "realhost: vesk-panel does not build in the real-host build (see $buildlog)"
  install_failed=1
elif ! "$root/tests/install/staging.sh" "$build" | sed 's/^/    /'; then
  install_failed=1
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
    RH_PREFIX="$prefix" RH_DIR="$d" RH_SCENARIO="$src" RH_LOG="$d/log/full"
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

ran=0 passed=0 failed=0 skipped=0
echo "realhost: private network: $VESK_RH_NETNS"
for src in "$here"/scenarios/*/; do
  src="${src%/}"
  name="$(basename "$src")"
  if [ -n "${VESK_REALHOST_ONLY:-}" ] && ! [[ "$name" =~ $VESK_REALHOST_ONLY ]]; then continue; fi
  echo "realhost: scenario $name"
  run_scenario "$src"
  case $? in
    0) ran=$((ran + 1)) passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;; # not counted as ran
    *) ran=$((ran + 1)) failed=$((failed + 1)) ;;
  esac
done

# The constants check and the staging install count as one more check each.
ran=$((ran + 2))
if [ "$constants_differ" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
if [ "$install_failed" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

echo "realhost: $skipped skipped"
echo "realhost: $ran ran, $passed passed, $failed failed"
[ "$ran" -gt 1 ] && [ "$failed" -eq 0 ]
