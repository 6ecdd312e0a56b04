#!/usr/bin/env bash
# Hours of load in the real host: SIP calls into a real Asterisk, each on a
# VESK section, with the faults a network brings, and the figures that show
# whether the module holds up.
#
#   scripts/soak.sh [--calls N] [--seconds S | --minutes M] [--jitter MS] [--keep]
#
# N calls (default 8, at most 32: the module's channel table) are placed by
# SIPp into Asterisk (the reference release, started as the real-host
# runner starts one, in a private network with loopback only), each dialling
# its own TG: most on section rf1 of the real parent, N/8 (at least 2) on
# section aux of our own vesk-parent.  Even calls key up, talk and key down
# every 14 s (scripts/soak/callers.py sends their RTP); a second satellite on
# each parent answers every talk, and talks on the other calls' TGs.  Each
# talk starts with a second of silence and a loud marker, so both ends can
# stamp its onset on one clock: mouth-to-ear delay each way.
#
# Faults, every 10 minutes (or once in a shorter run), at fixed shares of
# that cycle: a burst of marked drops at aux's parent (30 %, 10 s), the real
# parent restarted (40 %), aux's parent stalled (55 %, 15 s), `vesk down rf1`
# and `vesk up rf1` (70 %, 5 s).  `vesk show` and `vesk status` are polled
# every second throughout, and vesk-panel (logged in to Asterisk's manager)
# is asked for the status every second as its page does.
#
# Every minute and at the end it prints calls up, talks started and ended
# at the parents, frames, CPU, memory, descriptors and delays
# (scripts/soak/report.py says how each is counted).  It fails, with one
# line why, on a crash, a leak (resident memory more than 16 MiB or
# descriptors more than 8 above the minute after warm-up), an unpaired talk,
# or a talk not heard outside a fault window.  Exit 77: skipped (no
# tarballs, no SIPp, no private network).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
here="$root/tests/realhost"
# shellcheck source=../tests/realhost/host.sh
. "$here/host.sh"
rh_enter_private_network "${BASH_SOURCE[0]}" "$@"

calls=8 seconds=120 jitter=100 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --calls) calls="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --minutes) seconds=$(($2 * 60)); shift 2 ;;
    --jitter) jitter="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if [ "$calls" -lt 2 ] || [ "$calls" -gt 32 ] || [ "$seconds" -lt 60 ]; then
  echo "soak: 2 to 32 calls, at least 60 seconds" >&2
  exit 2
fi

skip() { echo "soak: SKIP: $*"; exit 77; }
fail() { echo "soak: FAIL: $*"; exit 1; }
[ "$VESK_RH_NETNS" = private ] || skip "no private network: $VESK_RH_NETNS"
command -v sipp >/dev/null || skip "no sipp: the sip-tester package is not installed"
prefix="$("$root/scripts/upstream/asterisk.sh")"
case $? in 0) ;; 3) skip "no Asterisk: its tarball is absent" ;; *) fail "Asterisk does not build" ;; esac
[ -f "$prefix/lib/asterisk/modules/chan_pjsip.so" ] || skip "the Asterisk build at $prefix has no chan_pjsip"
release="$("$prefix/sbin/asterisk" -V | awk '{ print $2 }')"
build="${VESK_REALHOST_BUILD:-$root/build-realhost/$release}"
build_module "$build" "$prefix" || fail "the module does not build against Asterisk $release (see $build/realhost-build.log)"
module="$build/modules/chan_vesk.so"

d="$(mktemp -d /tmp/vesk-soak.XXXXXX)" # short: the console socket path is limited
write_config "$d"
RH_PREFIX="$prefix" RH_RELEASE="$release" RH_DIR="$d" RH_SCENARIO="$root/scripts/soak" RH_LOG="$d/log/full"
# shellcheck source=../tests/realhost/lib.sh
. "$here/lib.sh"
cleanup() {
  rh_stop_children
  ast_running "$d" && stop_asterisk "$d" >/dev/null
  if [ -n "$keep" ]; then echo "soak: kept $d"; else rm -rf "$d"; fi
}
trap cleanup EXIT
trap '' PIPE # a satellite that left makes sat_cmd fail, not the soak

# --- the calls, the sections, the dial plan --------------------------------
aux_calls=$((calls / 8 < 2 ? 2 : calls / 8))
rf1_tgs=() aux_tgs=() unkeyed_tgs=()
: >"$d/calls.csv"
for ((i = 0; i < calls; i++)); do
  if [ $i -lt $((calls - aux_calls)) ]; then tg=$((2000 + i)); rf1_tgs+=($tg); else tg=$((3000 + i)); aux_tgs+=($tg); fi
  [ $((i % 2)) -eq 1 ] && unkeyed_tgs+=($tg)
  echo "$i;$tg;$((30000 + 2 * i))" >>"$d/calls.csv"
done
{ echo SEQUENTIAL; cat "$d/calls.csv"; } >"$d/sipp-calls.csv"
join_tgs() { local IFS=,; echo "$*"; }

cat >"$d/etc/vesk.conf" <<CONF
[general]
[rf1]
host = 127.0.0.1
port = $RH_PARENT_PORT
satellite_id = PBX1
secret = pbx1-secret
callsign = PBX1CALL
tg = 2000
jitter = $jitter

[aux]
host = 127.0.0.1
port = 5400
satellite_id = PBXA
secret = pbxa-secret
callsign = PBXACALL
tg = 3000
jitter = $jitter
CONF
cat >"$d/etc/extensions.conf" <<'CONF'
[general]
static = yes
writeprotect = yes

[soak]
exten => _2XXX,1,Dial(VESK/rf1/${EXTEN})
exten => _3XXX,1,Dial(VESK/aux/${EXTEN})
CONF
cat >"$d/etc/pjsip.conf" <<'CONF'
[transport-udp]
type = transport
protocol = udp
bind = 127.0.0.1:5060

; SIPp, known by its address; nothing but the call itself goes to it.
[sipp]
type = endpoint
context = soak
disallow = all
allow = ulaw
direct_media = no
media_address = 127.0.0.1
bind_rtp_to_media_address = yes
send_connected_line = no
trust_connected_line = no
send_pai = no
timers = no
dtmf_mode = rfc4733

[sipp]
type = identify
endpoint = sipp
match = 127.0.0.1
CONF
printf '[general]\nrtpstart = 20000\nrtpend = 20400\n' >"$d/etc/rtp.conf"

# --- sounds: a talk is a second of silence, a 100 ms marker, speech ---------
mkdir -p "$d/sounds"
rh_speech "$d/sounds/speech.wav" 8000 "Soak test. Talking in turns on the talk group." || fail "espeak-ng or sox fails"
sox -n -r 8000 -c 1 -b 16 "$d/sounds/lead.wav" trim 0 1.0 &&
  sox -n -r 8000 -c 1 -b 16 "$d/sounds/marker.wav" synth 0.1 sine 1000 vol 0.6 &&
  sox "$d/sounds/lead.wav" "$d/sounds/marker.wav" "$d/sounds/speech.wav" "$d/sounds/talk.wav" &&
  sox "$d/sounds/talk.wav" -t ul "$d/sounds/talk.ul" || fail "sox cannot make the talk"

# --- parents, satellites, Asterisk -----------------------------------------
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_start_vesk_parent aux 5400 PBXA:pbxa-secret SAT3:sat3-secret -- --drop 0.2 --mark-drops --faults-off
sat_opts=(--stamp --answer "$d/sounds/talk.wav" --answer-after 1000)
start_sat2() { rh_start_satellite sat2 SAT2 sat2-secret --filter "$(join_tgs "${rf1_tgs[@]}")" --callsign SAT2CALL "${sat_opts[@]}"; }
start_sat2
rh_start_satellite sat3 SAT3 sat3-secret --port 5400 --filter "$(join_tgs "${aux_tgs[@]}")" --callsign SAT3CALL "${sat_opts[@]}"
start_asterisk "$d" || fail "Asterisk did not start"
ast_pid="$(cat "$d/run/asterisk.pid")"
ast_cli "module load chan_vesk.so" | grep -q "Loaded chan_vesk.so" || fail "chan_vesk.so does not load"
rh_start_panel soakpanel "soak password" >/dev/null || fail "vesk-panel did not start (see $d/soakpanel.log)"
[ "$RH_FAILED" -eq 0 ] || fail "a parent or satellite did not start"

# --- the run ---------------------------------------------------------------
cycle=$((seconds < 600 ? seconds : 600))
ramp=$(((calls + 3) / 4)) # SIPp places 4 calls a second
echo "soak: $calls calls ($aux_calls on aux) for $seconds s into Asterisk $release, jitter = $jitter; faults every $cycle s; in $d"
rh_spawn callers python3 -u "$root/scripts/soak/callers.py" --calls "$d/calls.csv" --sipp-log "$d/sipp.log" \
  --talk "$d/sounds/talk.ul" --seconds $((seconds + ramp + 10))
rh_spawn sipp sipp -sf "$root/scripts/soak/call.xml" -inf "$d/sipp-calls.csv" -i 127.0.0.1 -p 5080 \
  -m "$calls" -l "$calls" -r 4 -d $((seconds * 1000)) -aa -nostdin -trace_logs -log_file "$d/sipp.log" \
  -watchdog_minor_maxtriggers 1000000 -watchdog_major_maxtriggers 1000000 \
  -trace_err -error_file "$d/sipp-errors.log" -trace_stat -stf "$d/sipp-stat.csv" 127.0.0.1:5060
rh_spawn panel-polls python3 -u "$root/scripts/soak/panel_poll.py" --url "http://127.0.0.1:$RH_PANEL_PORT/" \
  --password "soak password" --seconds "$seconds"

# faults: NAME SHARE-OF-CYCLE LENGTH
faults=("drops 30 10" "restart 40 3" "stall 55 15" "down 70 5")
: >"$d/faults.log" # "START END SECTION NAME", seconds since the start
start_fault() { # name
  case "$1" in
    drops) kill -USR2 "${RH_CHILD_PID[aux]}" ;;
    restart)
      kill -TERM "${RH_CHILD_PID[parent]}"
      wait "${RH_CHILD_PID[parent]}" 2>/dev/null
      cat "$d/parent.log" >>"$d/parent.old.log"
      : >"$d/parent.log" # until the new parent writes its own
      ;;
    stall) kill -USR1 "${RH_CHILD_PID[aux]}" ;;
    down) ast_cli "vesk down rf1" >>"$d/console.log" ;;
  esac
}
end_fault() { # name
  case "$1" in
    drops) kill -USR2 "${RH_CHILD_PID[aux]}" ;;
    restart)
      # The satellite leaves with the parent: it comes back with it.
      rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret >/dev/null
      sat_cmd sat2 quit 2>/dev/null
      fd="${RH_CHILD_FD[sat2]}"
      exec {fd}>&-
      wait "${RH_CHILD_PID[sat2]}" 2>/dev/null
      cat "$d/sat2.log" >>"$d/sat2.old.log"
      rm -f "$d/sat2.in"
      start_sat2 >/dev/null
      ;;
    stall) kill -USR1 "${RH_CHILD_PID[aux]}" ;;
    down) ast_cli "vesk up rf1" >>"$d/console.log" ;;
  esac
}
section_of() { case "$1" in drops | stall) echo aux ;; *) echo rf1 ;; esac; }

report() { python3 "$root/scripts/soak/report.py" --dir "$d" --calls "$calls" --seconds "$seconds" --cycle "$cycle" --ramp "$ramp" "$@"; }
hz="$(getconf CLK_TCK)"
: >"$d/samples.log" # "T RSS_KIB FDS CPU_TICKS CALLS_UP"
: >"$d/counters"
: >"$d/threads.log" # "T TID KIND CPU_TICKS"
# The run's clock: seconds since t0 on the wall clock (bash's own
# EPOCHREALTIME, no process to start), and the stamps' monotonic clock at
# the same moment, for report.py.
read -r t0_mono t0_real < <(python3 -c 'import time; print(time.monotonic_ns() // 1000, time.time_ns() // 1000)')
echo "$t0_mono" >"$d/t0_us"
elapsed() { local now="${EPOCHREALTIME/./}"; echo $(((now - t0_real) / 1000000)); }
minute=0
declare -A fault_ends=()
crashed=""
next_talk=0
unk_i=0
while :; do
  t="$(elapsed)"
  [ $t -ge $((seconds + ramp + 5)) ] && break
  if ! kill -0 "$ast_pid" 2>/dev/null; then crashed=1; echo "soak: Asterisk is gone at $t s"; break; fi
  # Faults: start those due, end those over.
  c=$((t % cycle)) n=$((t / cycle))
  for f in "${faults[@]}"; do
    read -r name share len <<<"$f"
    at=$((cycle * share / 100))
    key="$n-$name"
    # (a slow round of the loop may step over its second)
    if [ $c -ge $at ] && [ $c -lt $((at + 5)) ] && [ -z "${fault_ends[$key]:-}" ] && [ $((t + len + 15)) -lt "$seconds" ]; then
      start_fault "$name"
      fault_ends[$key]=$((t + len))
      echo "$t $((t + len)) $(section_of "$name") $name" >>"$d/faults.log"
    fi
  done
  for key in "${!fault_ends[@]}"; do
    if [ "${fault_ends[$key]}" -ge 0 ] && [ $t -ge "${fault_ends[$key]}" ]; then
      end_fault "${key#*-}"
      fault_ends[$key]=-1
    fi
  done
  # The other side talks on the unkeyed calls' TGs, one every 14 s / count.
  if [ ${#unkeyed_tgs[@]} -gt 0 ] && [ $t -ge $((ramp + 3)) ] && [ $t -ge $next_talk ] && [ $t -lt $((seconds - 5)) ]; then
    tg="${unkeyed_tgs[$unk_i]}"
    sat=sat2
    [ "$tg" -ge 3000 ] && sat=sat3
    sat_cmd "$sat" "talk $tg $d/sounds/talk.wav" 2>/dev/null # gone while its parent restarts
    unk_i=$(((unk_i + 1) % ${#unkeyed_tgs[@]}))
    next_talk=$((t + (14 + ${#unkeyed_tgs[@]} - 1) / ${#unkeyed_tgs[@]}))
  fi
  # The console, every second; the last 'vesk show' with channels is kept.
  show="$(ast_cli "vesk show")"
  ast_cli "vesk status" >"$d/status.last"
  up="$(grep -c '^VESK/' <<<"$show")"
  # Each channel's counters as last seen (they go with the channel).
  if [ "$up" -gt 0 ]; then
    awk -v kept="$d/counters" -f "$root/scripts/soak/counters.awk" <<<"$show" >"$d/counters.new" &&
      mv "$d/counters.new" "$d/counters"
  fi
  rss="$(awk '/^VmRSS/ { print $2 }' "/proc/$ast_pid/status" 2>/dev/null)"
  fds="$(ls "/proc/$ast_pid/fd" 2>/dev/null | wc -l)"
  cpu="$(awk '{ print $14 + $15 }' "/proc/$ast_pid/stat" 2>/dev/null)"
  echo "$t ${rss:-0} $fds ${cpu:-0} $up" >>"$d/samples.log"
  # Every 10 s, the CPU time of the module's threads: its link workers and
  # the VESK channels' bridge threads (the callers' legs stay on their
  # pbx_thread), where its voice path runs.
  if [ $((t % 10)) -eq 0 ]; then
    ast_cli "core show threads" | awk '$3 == "svx_worker" || $3 == "bridge_channel_ind_thread" { print $2, $3 }' |
      while read -r tid kind; do
        echo "$t $tid $kind $(awk '{ print $14 + $15 }' "/proc/$ast_pid/task/$tid/stat" 2>/dev/null || echo 0)"
      done >>"$d/threads.log"
  fi
  if [ $((t / 60)) -gt "$minute" ]; then
    minute=$((t / 60))
    report --minute "$minute" --hz "$hz"
  fi
  while [ "$(elapsed)" -le "$t" ]; do sleep 0.05; done
done

# --- the end: calls done, peers saved, module unloaded ----------------------
wait "${RH_CHILD_PID[sipp]}"
sipp_rc=$?
unset 'RH_CHILD_PID[sipp]'
ast_cli "module unload chan_vesk.so" >"$d/unload.log"
kill -0 "$ast_pid" 2>/dev/null || crashed=1
grep -Eq "[Ss]egmentation|Assertion|Aborted" "$RH_LOG" "$d/log/daemon.out" 2>/dev/null && crashed=1
stop_asterisk "$d" >/dev/null
rh_stop_children
report --final --hz "$hz" --sipp-rc "$sipp_rc" ${crashed:+--crashed}
