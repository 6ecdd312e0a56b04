# Helpers for real-host scenarios.  Sourced by run.sh; a scenario's run.sh
# sees them with Asterisk already started and chan_vesk.so loaded.
#
#   ast_cli "cmd"                       console command; prints its output
#   expect_output "cmd" REGEX [what]    the command's output matches REGEX
#   expect_no_output "cmd" REGEX [what] ... and does not match
#   wait_output "cmd" REGEX [seconds]   repeats the command until it matches
#   expect_log REGEX [what]             the Asterisk log matches REGEX
#   expect_no_log REGEX [what]          ... and does not
#   wait_log REGEX [seconds]            waits until the log matches
#
# A failed check prints one line and is counted; the scenario fails when any
# check failed.  Regexes are extended (grep -E).
#
# Set by the runner: RH_PREFIX (Asterisk install), RH_RELEASE (its release,
# e.g. 22.10.1), RH_DIR (this scenario's temporary directory: etc/, log/,
# run/ ...), RH_SCENARIO (its source folder), RH_LOG (the full log file).

RH_CHECKS=0
RH_FAILED=0

rh_fail() {
  RH_FAILED=$((RH_FAILED + 1))
  echo "    FAIL: $*"
}

rh_pass() {
  if [ -n "${RH_VERBOSE:-}" ]; then echo "    ok: $*"; fi
}

# The remote console warns on every start when the host has no ethernet
# interface to seed its entity id from (as in the runner's private network);
# that line is not the command's answer.
ast_cli() {
  "$RH_PREFIX/sbin/asterisk" -C "$RH_DIR/etc/asterisk.conf" -rx "$1" 2>&1 |
    grep -v '^No ethernet interface found for seeding global EID'
}

expect_output() {
  local cmd="$1" re="$2" what="${3:-"'$1' answers /$2/"}" out
  RH_CHECKS=$((RH_CHECKS + 1))
  out="$(ast_cli "$cmd")"
  if grep -Eq -- "$re" <<<"$out"; then
    rh_pass "$what"
  else
    rh_fail "$what; it said:"
    sed 's/^/        | /' <<<"$out" | head -n 20
  fi
}

expect_no_output() {
  local cmd="$1" re="$2" what="${3:-"'$1' does not answer /$2/"}" out
  RH_CHECKS=$((RH_CHECKS + 1))
  out="$(ast_cli "$cmd")"
  if grep -Eq -- "$re" <<<"$out"; then
    rh_fail "$what; it said:"
    grep -E -- "$re" <<<"$out" | sed 's/^/        | /' | head -n 10
  else
    rh_pass "$what"
  fi
}

wait_output() {
  local cmd="$1" re="$2" secs="${3:-30}" i out
  RH_CHECKS=$((RH_CHECKS + 1))
  for ((i = 0; i < secs * 5; i++)); do
    # Captured first: grep -q leaving early would fail the pipeline.
    out="$(ast_cli "$cmd")"
    if grep -Eq -- "$re" <<<"$out"; then
      rh_pass "'$cmd' came to /$re/"
      return 0
    fi
    sleep 0.2
  done
  rh_fail "'$cmd' did not come to /$re/ within ${secs}s"
  return 1
}

expect_log() {
  local re="$1" what="${2:-"log has /$1/"}"
  RH_CHECKS=$((RH_CHECKS + 1))
  if grep -Eq -- "$re" "$RH_LOG"; then rh_pass "$what"; else rh_fail "$what"; fi
}

expect_no_log() {
  local re="$1" what="${2:-"log has no /$1/"}"
  RH_CHECKS=$((RH_CHECKS + 1))
  if grep -Eq -- "$re" "$RH_LOG"; then
    rh_fail "$what:"
    grep -E -- "$re" "$RH_LOG" | sed 's/^/        | /' | head -n 10
  else
    rh_pass "$what"
  fi
}

wait_log() {
  local re="$1" secs="${2:-30}" i
  RH_CHECKS=$((RH_CHECKS + 1))
  for ((i = 0; i < secs * 5; i++)); do
    if grep -Eq -- "$re" "$RH_LOG"; then
      rh_pass "log came to /$re/"
      return 0
    fi
    sleep 0.2
  done
  rh_fail "log did not come to /$re/ within ${secs}s"
  return 1
}

# --- releases, phones, parents, satellites and sounds --------------------------
#
#   rh_skip REASON                      ends the scenario as skipped
#   rh_need_module NAME...              skips unless this build has NAME.so
#                                       (chan_pjsip, chan_iax2, chan_rtp ...)
#   rh_need_pjsua                       sets RH_PJSUA (pjsua, built from the
#                                       shared pjproject tarball) or skips
#   rh_need_sipp                        sets RH_SIPP (SIPp) or skips
#   rh_tool NAME                        path of a tool of the stand-in build
#   rh_start_parent ID:SECRET...        the real parent, satellites on
#                                       127.0.0.1:$RH_PARENT_PORT (skips when
#                                       it cannot run here)
#   rh_restart_parent                   stops the real parent (its satellites'
#                                       links drop) and starts it again
#   rh_start_vesk_parent NAME PORT ID:SECRET... [-- options]  our own
#                                       vesk-parent (options: vesk-parent --help)
#   rh_start_satellite NAME ID SECRET [vesk-satellite options]
#   rh_spawn NAME command...            a child in the background, its
#                                       output in $RH_DIR/NAME.log
#   rh_spawn_fed NAME command...        ... that reads lines on its input
#                                       (pjsua's menu, a satellite's commands)
#   sat_cmd NAME "command"              a line to such a child (for a
#                                       satellite see vesk-satellite --help)
#   wait_child_log NAME REGEX [seconds] waits until NAME's output matches
#   wait_child_count NAME REGEX N [seconds]  ... until N of its lines match
#   rh_start_phone NAME USER SIP-PORT RTP-PORT [pjsua options]
#                                       a pjsua phone registered as USER
#                                       (password USER-secret) with digest
#                                       authentication
#   phone_call NAME EXTEN               the phone dials EXTEN; waits for the
#                                       answer
#   phone_digits NAME DIGITS            the phone sends RFC 4733 digits
#   phone_quit NAME                     hangs up, quits, waits for its exit
#                                       (its --rec-file is complete then)
#   child_log NAME                      prints NAME's output
#   child_count NAME REGEX              how many lines of NAME's output match
#   log_count REGEX                     how many lines of the Asterisk log match
#   rh_speech FILE RATE "text"          a spoken WAV (RATE Hz) or, for .sln16,
#                                       raw 16 kHz samples
#   expect_likeness SENT RECEIVED MIN WHAT   prints the figure; a check
#   rh_figure TEXT                      prints a measured figure
#
# Children are started in the scenario's directory and stopped (by their
# process id) when the scenario ends.

RH_PARENT_PORT=5303
declare -gA RH_CHILD_PID=() RH_CHILD_FD=()

rh_skip() {
  echo "    SKIP: $*"
  exit 77
}

rh_figure() {
  echo "    figure: $*"
}

rh_tool() {
  local build="${VESK_STANDIN_BUILD:-$root/build}" tool="$1"
  if [ ! -x "$build/bin/$tool" ] && [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" -j"${JOBS:-2}" --target "$tool" >/dev/null 2>&1
  fi
  if [ ! -x "$build/bin/$tool" ]; then
    echo "    FAIL: no $tool in the stand-in build at $build (build the normal tree first)" >&2
    return 1
  fi
  echo "$build/bin/$tool"
}

# Skips the scenario with one line unless this Asterisk build has every
# module named (chan_pjsip, chan_iax2, chan_rtp ...: the reference release's
# build has the phone and radio-link drivers, the others do not).
rh_need_module() { # NAME...
  local m
  for m in "$@"; do
    [ -f "$RH_PREFIX/lib/asterisk/modules/${m%.so}.so" ] ||
      rh_skip "needs ${m%.so}.so, which the Asterisk $RH_RELEASE build leaves out (the reference release has the phone and radio-link drivers)"
  done
}

# Sets RH_PJSUA to pjsua (VESK_PJSUA, else scripts/upstream/pjsua.sh, which
# builds it the first time); skips the scenario when its tarball is absent.
rh_need_pjsua() {
  local rc
  RH_PJSUA="${VESK_PJSUA:-}"
  [ -n "$RH_PJSUA" ] && return 0
  RH_PJSUA="$("$root/scripts/upstream/pjsua.sh")"
  rc=$?
  [ $rc -eq 3 ] && rh_skip "no pjsua: the pjproject tarball is absent"
  [ $rc -ne 0 ] && { rh_fail "pjsua does not build"; exit 1; }
  return 0
}

# Sets RH_SIPP to SIPp (Debian's sip-tester); skips the scenario without it.
rh_need_sipp() {
  RH_SIPP="$(command -v sipp)" || rh_skip "no sipp: the sip-tester package is not installed"
}

rh_need_private_network() {
  [ "${VESK_RH_NETNS:-}" = private ] || rh_skip "a parent needs a private network: $VESK_RH_NETNS"
}

# Starts a child in the background; its output goes to $RH_DIR/NAME.log,
# its input comes from RH_SPAWN_INPUT (default /dev/null).
rh_spawn() { # NAME command...
  local name="$1"
  shift
  "$@" <"${RH_SPAWN_INPUT:-/dev/null}" >"$RH_DIR/$name.log" 2>&1 &
  RH_CHILD_PID[$name]=$!
}

wait_child_log() { # NAME REGEX [seconds]
  local name="$1" re="$2" secs="${3:-30}" i
  RH_CHECKS=$((RH_CHECKS + 1))
  for ((i = 0; i < secs * 5; i++)); do
    if grep -Eq -- "$re" "$RH_DIR/$name.log" 2>/dev/null; then
      rh_pass "$name came to /$re/"
      return 0
    fi
    sleep 0.2
  done
  rh_fail "$name did not come to /$re/ within ${secs}s"
  return 1
}

child_log() {
  cat "$RH_DIR/$1.log" 2>/dev/null
}

child_count() { # NAME REGEX
  grep -Ec -- "$2" "$RH_DIR/$1.log" 2>/dev/null
}

wait_child_count() { # NAME REGEX N [seconds]
  local name="$1" re="$2" n="$3" secs="${4:-30}" i
  RH_CHECKS=$((RH_CHECKS + 1))
  for ((i = 0; i < secs * 5; i++)); do
    if [ "$(child_count "$name" "$re")" -ge "$n" ]; then
      rh_pass "$name came to $n x /$re/"
      return 0
    fi
    sleep 0.2
  done
  rh_fail "$name did not come to $n x /$re/ within ${secs}s (it has $(child_count "$name" "$re"))"
  return 1
}

# A pjsua phone with no sound device, line-buffered so that its log can be
# waited on, its SIP and RTP on loopback; its menu reads lines (sat_cmd).
rh_start_phone() { # NAME USER SIP-PORT RTP-PORT [pjsua options]
  local name="$1" user="$2" sip="$3" rtp="$4"
  shift 4
  rh_spawn_fed "$name" stdbuf -oL -eL "$RH_PJSUA" --null-audio --no-tcp --no-vad --ip-addr=127.0.0.1 \
    --bound-addr=127.0.0.1 --local-port="$sip" --rtp-port="$rtp" --id="sip:$user@127.0.0.1" \
    --registrar="sip:127.0.0.1:5060" --realm="*" --username="$user" --password="$user-secret" \
    --log-level=3 --app-log-level=3 "$@"
  wait_child_log "$name" "registration success, status=200" 20 || exit 1
}

phone_call() { # NAME EXTEN
  local n
  n="$(child_count "$1" "state changed to CONFIRMED")"
  sat_cmd "$1" "m"
  sat_cmd "$1" "sip:$2@127.0.0.1:5060"
  wait_child_count "$1" "state changed to CONFIRMED" $((n + 1)) 15
}

phone_digits() { # NAME DIGITS
  sat_cmd "$1" "#"
  sat_cmd "$1" "$2"
}

phone_quit() { # NAME
  local pid="${RH_CHILD_PID[$1]}" fd="${RH_CHILD_FD[$1]}" i
  sat_cmd "$1" "h"
  sleep 0.5
  sat_cmd "$1" "q"
  exec {fd}>&-
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset "RH_CHILD_PID[$1]" "RH_CHILD_FD[$1]"
}

log_count() { # REGEX
  grep -Ec -- "$1" "$RH_LOG" 2>/dev/null
}

rh_start_parent() { # ID:SECRET...
  local bin rc pki
  rh_need_private_network
  bin="${VESK_REAL_REFLECTOR:-}"
  if [ -z "$bin" ]; then
    bin="$("$root/scripts/upstream/reflector.sh")"
    rc=$?
    [ $rc -eq 3 ] && rh_skip "no real parent: its upstream source tarball is absent"
    [ $rc -ne 0 ] && { rh_fail "the real parent does not build"; exit 1; }
  fi
  mkdir -p "$RH_DIR/parent"
  {
    printf '[GLOBAL]\nLISTEN_PORT=5300\nCERT_PKI_DIR=%s/parent/pki\n\n' "$RH_DIR"
    printf '[SERVER_CERT]\nCOMMON_NAME=vesk-test-parent\n\n'
    printf '[SATELLITE]\nLISTEN_PORT=%s\n' "$RH_PARENT_PORT"
    local sat
    for sat in "$@"; do printf 'SECRET_%s="%s"\n' "${sat%%:*}" "${sat#*:}"; done
  } >"$RH_DIR/parent/svxreflector.conf"
  # Certificates made by an earlier run start it in a moment; without them
  # it makes its own (seconds).
  pki="${VESK_CACHE:-$HOME/.cache/chan_vesk}/real-parent-pki"
  [ -f "$pki/.complete" ] && cp -r "$pki" "$RH_DIR/parent/pki"
  RH_PARENT_BIN="$bin"
  rh_spawn parent "$bin" --config="$RH_DIR/parent/svxreflector.conf"
  if ! wait_child_log parent "Satellite server listening on port $RH_PARENT_PORT" 30; then
    child_log parent | tail -n 20 | sed 's/^/        | /'
    exit 1
  fi
}

rh_restart_parent() {
  local pid="${RH_CHILD_PID[parent]}" i
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  mv "$RH_DIR/parent.log" "$RH_DIR/parent-before-restart.log"
  rh_spawn parent "$RH_PARENT_BIN" --config="$RH_DIR/parent/svxreflector.conf"
  wait_child_log parent "Satellite server listening on port $RH_PARENT_PORT" 30 || exit 1
}

rh_start_vesk_parent() { # NAME PORT ID:SECRET... [-- vesk-parent options]
  local name="$1" port="$2" bin args=()
  shift 2
  rh_need_private_network
  bin="$(rh_tool vesk-parent)" || exit 1
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
      shift
      args+=("$@")
      break
    fi
    args+=(--sat "$1")
    shift
  done
  rh_spawn "$name" "$bin" --port "$port" "${args[@]}"
  wait_child_log "$name" "listening on 127.0.0.1:$port" 10 || exit 1
}

# Starts a child that reads lines on its input: sat_cmd NAME "line" writes
# one; at the end it is sent "quit" and its input is closed.
rh_spawn_fed() { # NAME command...
  local name="$1" fd
  mkfifo "$RH_DIR/$name.in"
  RH_SPAWN_INPUT="$RH_DIR/$name.in" rh_spawn "$@"
  exec {fd}>"$RH_DIR/$name.in"
  RH_CHILD_FD[$name]=$fd
}

rh_start_satellite() { # NAME ID SECRET [options]
  local name="$1" id="$2" secret="$3" bin
  shift 3
  bin="$(rh_tool vesk-satellite)" || exit 1
  rh_spawn_fed "$name" "$bin" --port "$RH_PARENT_PORT" --id "$id" --secret "$secret" "$@"
  wait_child_log "$name" "^hello parent=" 15 || exit 1
}

sat_cmd() { # NAME line
  echo "$2" 1>&"${RH_CHILD_FD[$1]}"
}

# A free TCP port on loopback.
rh_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts vesk-panel (the stand-in build's, or $VESK_PANEL) against this
# Asterisk's manager: manager user NAME (secret rh-NAME-secret) on a free
# loopback port, the panel on another with the login PASSWORD.  Sets
# RH_PANEL_PORT; the panel's output is $RH_DIR/NAME.log and it stops with
# the scenario's other children.  One check; false when vesk-panel is not
# built or does not listen.
rh_start_panel() { # NAME PASSWORD
  local name="$1" password="$2" bin ami_port hash i
  RH_CHECKS=$((RH_CHECKS + 1))
  bin="${VESK_PANEL:-$(rh_tool vesk-panel)}"
  if [ ! -x "$bin" ]; then
    rh_fail "no vesk-panel (build the normal tree first, or set VESK_PANEL)"
    return 1
  fi
  ami_port="$(rh_free_port)"
  RH_PANEL_PORT="$(rh_free_port)"
  cat >"$RH_DIR/etc/manager.conf" <<CONF
[general]
enabled = yes
bindaddr = 127.0.0.1
port = $ami_port

[$name]
secret = rh-$name-secret
read = system
write = system,command
CONF
  ast_cli "manager reload" >/dev/null
  hash="$(printf '%s\n' "$password" | "$bin" --hash-password 310000 | sed 's/^password_hash = //')"
  cat >"$RH_DIR/$name.conf" <<CONF
[panel]
listen = 127.0.0.1
port = $RH_PANEL_PORT
password_hash = $hash
vesk_conf = $RH_DIR/etc/vesk.conf
www = $root/programs/vesk-panel/www
[ami]
host = 127.0.0.1
port = $ami_port
username = $name
secret = rh-$name-secret
CONF
  chmod 600 "$RH_DIR/$name.conf"
  rh_spawn "$name" "$bin" -c "$RH_DIR/$name.conf"
  for ((i = 0; i < 100; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$RH_PANEL_PORT") 2>/dev/null; then
      rh_pass "vesk-panel listens on 127.0.0.1:$RH_PANEL_PORT"
      return 0
    fi
    sleep 0.1
  done
  rh_fail "vesk-panel does not listen on 127.0.0.1:$RH_PANEL_PORT"
  sed 's/^/        | /' "$RH_DIR/$name.log" | tail -n 10
  return 1
}

rh_stop_children() {
  local name pid i fd
  for name in "${!RH_CHILD_FD[@]}"; do
    fd="${RH_CHILD_FD[$name]}"
    # A child that has left already would answer with SIGPIPE.
    if kill -0 "${RH_CHILD_PID[$name]}" 2>/dev/null; then echo quit 2>/dev/null 1>&"$fd"; fi
    exec {fd}>&-
  done
  for name in "${!RH_CHILD_PID[@]}"; do
    pid="${RH_CHILD_PID[$name]}"
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 25; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  RH_CHILD_PID=() RH_CHILD_FD=()
}

rh_show_children_logs() {
  local name
  for name in "${!RH_CHILD_PID[@]}"; do
    echo "    last lines of $name:"
    tail -n 12 "$RH_DIR/$name.log" 2>/dev/null | sed 's/^/        | /'
  done
}

rh_speech() { # FILE RATE "text"
  local out="$1" rate="$2" text="$3" tmp="$RH_DIR/espeak-$$.wav"
  mkdir -p "$(dirname "$out")"
  espeak-ng -w "$tmp" "$text" || return 1
  case "$out" in
    *.sln16 | *.sln) sox "$tmp" -t raw -r "$rate" -c 1 -b 16 -e signed-integer "$out" ;;
    *) sox "$tmp" -r "$rate" -c 1 -b 16 "$out" ;;
  esac
  rm -f "$tmp"
}

expect_likeness() { # SENT RECEIVED MIN WHAT
  local line tool
  RH_CHECKS=$((RH_CHECKS + 1))
  tool="$(rh_tool vesk-likeness)" || { rh_fail "$4"; return 1; }
  line="$("$tool" "$1" "$2" "$3" 2>&1)"
  local rc=$?
  rh_figure "$4: $line"
  if [ $rc -ne 0 ]; then
    rh_fail "$4 (likeness below $3 or nothing heard)"
    return 1
  fi
  rh_pass "$4"
}

# No log line of the scenario names a path of the machine that built the
# module: the module's own lines name source files relative to its tree,
# as the host's do.  Checks every log in the scenario's directory (the
# host's and its children's) for the source tree, and the host's log lines
# for a source file named by an absolute path.
rh_expect_no_build_paths() { # DIR
  local found
  RH_CHECKS=$((RH_CHECKS + 1))
  found="$(grep -rsF -- "$root/" "$1/log" "$1"/*.log | head -n 5)"
  found+="$(grep -sE '^\[[^]]+\] [A-Z]+\[[0-9]+\](\[[^]]*\])? +/' "$1/log/full" "$1/log/messages" | head -n 5)"
  if [ -n "$found" ]; then
    rh_fail "log lines name paths of the machine that built the module:"
    sed 's/^/        | /' <<<"$found"
  else
    rh_pass "no log line names a path of the building machine"
  fi
}
