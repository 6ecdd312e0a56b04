# The real-host counterpart of the 32-call benchmark: CALLS SIPp calls, each
# on its own section and TG, all on one link to the real parent, streaming
# speech; unkeyed, then keyed (*99), then unkeyed again (#99), Asterisk's
# CPU read from /proc over a window of each.  The floor, libopus encode and
# a framed send on loopback for as many frames (bench_send_floor), runs
# beside the keyed window: this machine's speed moves by a third from one
# minute to the next, so a floor taken at another time is not the same
# run's.
# The keyed extra per call and 20 ms frame is compared with the floor.
#
#   VESK_RH_SCALE_CALLS      calls (32)
#   VESK_RH_SCALE_WINDOW     seconds of each measured window (20)
#   VESK_RH_SCALE_PROFILE    1: perf record Asterisk for 10 s while keyed
#   VESK_BENCH_FLOOR         the bench_send_floor program (set by bench.sh)
calls="${VESK_RH_SCALE_CALLS:-32}"
window="${VESK_RH_SCALE_WINDOW:-20}"
profile="${VESK_RH_SCALE_PROFILE:-0}"
settle=6 # seconds after a phase starts before its window opens
profile_s=$((profile == 1 ? 12 : 0))
unkeyed_ms=$(((settle + window + 2) * 1000))
keyed_ms=$(((settle + window + profile_s + 2) * 1000))
after_ms=$(((settle + window + 2) * 1000))
ast_pid="$(cat "$RH_DIR/run/asterisk.pid")"
hz="$(getconf CLK_TCK)"

floor_bin="${VESK_BENCH_FLOOR:-}"
RH_CHECKS=$((RH_CHECKS + 1))
if [ ! -x "$floor_bin" ]; then
  rh_fail "no floor program (VESK_BENCH_FLOOR; scripts/bench.sh builds bench_send_floor)"
  return 0
fi

# Speech for every caller, µ-law, looped by SIPp.
rh_speech "$RH_DIR/speech.wav" 8000 "This is a test of the talk group bridge. One two three four five. The quick brown fox jumps over the lazy dog."
sox "$RH_DIR/speech.wav" -t raw -r 8000 -c 1 -e mu-law -b 8 "$RH_DIR/speech.ul"
for ((i = 1; i <= calls; i++)); do echo "c$i"; done | sed '1i SEQUENTIAL' >"$RH_DIR/calls.csv"
# info_digits DIGITS CSEQ: SIPp steps sending each digit as SIP INFO.
info_digits() {
  local d cseq="$2" out="" i
  for ((i = 0; i < ${#1}; i++)); do
    d="${1:i:1}"
    out+="  <send retrans=\"500\"><![CDATA[
      INFO sip:[field0]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]
      To: <sip:[field0]@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: $cseq INFO
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/dtmf-relay
      Content-Length: [len]

      Signal=$d
      Duration=100
    ]]></send>
  <recv response=\"200\"/>
  <pause milliseconds=\"150\"/>
"
    cseq=$((cseq + 1))
  done
  printf '%s' "$out"
}
python3 - "$RH_SCENARIO/call.xml" "$RH_DIR/call.xml" "$RH_DIR/speech.ul" "$unkeyed_ms" "$keyed_ms" "$after_ms" \
  "$(info_digits '*99' 2)" "$(info_digits '#99' 10)" <<'PY'
import sys
src, dst, audio, unkeyed, keyed, after, digits, undigits = sys.argv[1:]
s = open(src).read()
for k, v in (("@AUDIO@", audio), ("@UNKEYED_MS@", unkeyed), ("@KEYED_MS@", keyed), ("@AFTER_MS@", after),
             ("@DIGITS@", digits), ("@UNDIGITS@", undigits)):
    s = s.replace(k, v)
open(dst, "w").write(s)
PY

# CPU ticks (user + system) of Asterisk, all its threads, dead ones too.
ast_ticks() { awk '{ print $14 + $15 }' "/proc/$ast_pid/stat"; }
ast_rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$ast_pid/status"; }
now_ms() { date +%s%3N; }
sleep_until() { # MS-since-start
  local left=$(($1 - ($(now_ms) - start)))
  if [ "$left" -gt 0 ]; then sleep "$(awk -v l="$left" 'BEGIN { print l / 1000 }')"; fi
}
count_vesk() { ast_cli "core show channels concise" | grep -c '^VESK/'; }
# Calls keyed up by their digits and not keyed down, by the module's log
# lines.
count_keyed() {
  echo $(($(grep -c 'PTT key-up' "$RH_LOG") - $(grep -c 'PTT key-down' "$RH_LOG")))
}
# measure SECONDS: prints "percent-of-one-core"
measure() {
  local t0 c0 t1 c1
  t0="$(now_ms)" c0="$(ast_ticks)"
  sleep "$1"
  t1="$(now_ms)" c1="$(ast_ticks)"
  awk -v c="$((c1 - c0))" -v hz="$hz" -v ms="$((t1 - t0))" 'BEGIN { printf "%.2f", 100 * c / hz / (ms / 1000) }'
}

rss_idle="$(ast_rss_kb)"
idle_pct="$(measure 5)"
start="$(now_ms)"
rh_spawn sipp "$RH_SIPP" -sf "$RH_DIR/call.xml" -inf "$RH_DIR/calls.csv" -i 127.0.0.1 -p 5080 \
  -m "$calls" -l "$calls" -r 50 -mi 127.0.0.1 -mp 30000 -nostdin \
  -timeout $(((unkeyed_ms + keyed_ms + after_ms) / 1000 + 60))s -trace_err -error_file "$RH_DIR/sipp-errors.log" 127.0.0.1:5060
wait_output "core show channels count" "^$((2 * calls)) active channels" 20
RH_CHECKS=$((RH_CHECKS + 1))
n="$(count_vesk)"
if [ "$n" -ne "$calls" ]; then rh_fail "$calls VESK channels up; $n are"; fi
wait_log "VESK\[PBX1\]: CONNECTED" 15

# Unkeyed: the callers' audio reaches the module and goes nowhere.
sleep_until $((settle * 1000))
rss_unkeyed="$(ast_rss_kb)"
unkeyed_pct="$(measure "$window")"
RH_CHECKS=$((RH_CHECKS + 1))
k="$(count_keyed)"
if [ "$k" -ne 0 ]; then rh_fail "no call keyed in the unkeyed window; $k were"; fi

# Keyed: every call encodes and sends its caller's audio on the link.
sleep_until $((unkeyed_ms + settle * 1000))
RH_CHECKS=$((RH_CHECKS + 1))
k="$(count_keyed)"
if [ "$k" -ne "$calls" ]; then rh_fail "all $calls calls keyed in the keyed window; $k were"; fi
"$floor_bin" "$calls" "$window" >"$RH_DIR/floor.out" 2>&1 &
floor_pid=$!
keyed_pct="$(measure "$window")"
wait "$floor_pid"
rss_keyed="$(ast_rss_kb)"
RH_CHECKS=$((RH_CHECKS + 1))
k="$(count_keyed)"
if [ "$k" -ne "$calls" ]; then rh_fail "all $calls calls still keyed at the window's end; $k were"; fi
if [ "$profile" = 1 ]; then
  if perf record -q -g -p "$ast_pid" -o "$RH_DIR/perf.data" -- sleep 10 >/dev/null 2>&1; then
    echo "    profile of Asterisk, keyed (share of samples by object):"
    perf report -q -i "$RH_DIR/perf.data" --no-children --sort dso -g none 2>/dev/null | head -n 8 | sed 's/^/        /'
    echo "    hottest symbols:"
    perf report -q -i "$RH_DIR/perf.data" --no-children --sort dso,sym -g none 2>/dev/null | head -n 25 | sed 's/^/        /'
    if [ -n "${VESK_RH_SCALE_PERF_KEEP:-}" ]; then cp "$RH_DIR/perf.data" "$VESK_RH_SCALE_PERF_KEEP"; fi
  else
    echo "    profile: perf record does not run here"
  fi
fi

# Unkeyed again (#99): the machine's load may have moved since the first
# window, so the keyed window is compared with the mean of both.
sleep_until $((unkeyed_ms + keyed_ms + settle * 1000))
RH_CHECKS=$((RH_CHECKS + 1))
k="$(count_keyed)"
if [ "$k" -ne 0 ]; then rh_fail "every call un-keyed for the second unkeyed window; $k were keyed"; fi
after_pct="$(measure "$window")"

RH_CHECKS=$((RH_CHECKS + 1))
if wait "${RH_CHILD_PID[sipp]}"; then
  rh_pass "SIPp's $calls calls completed"
else
  rh_fail "SIPp's calls did not all complete"
  tail -n 10 "$RH_DIR/sipp-errors.log" 2>/dev/null | sed 's/^/        | /'
fi
unset 'RH_CHILD_PID[sipp]'
wait_output "core show channels count" "^0 active channels" 15

floor="$(cat "$RH_DIR/floor.out")"
floor_us="$(sed -n 's/.*floor_us_per_frame=\([0-9.]*\).*/\1/p' <<<"$floor")"
frames_per_s=$((calls * 50))
awk -v u0="$unkeyed_pct" -v u1="$after_pct" -v k="$keyed_pct" -v i="$idle_pct" -v f="$floor_us" -v fps="$frames_per_s" -v n="$calls" \
  -v r0="$rss_idle" -v r1="$rss_unkeyed" -v r2="$rss_keyed" -v fl="$floor" 'BEGIN {
  u = (u0 + u1) / 2
  extra = (k - u) / 100 * 1e6 / fps
  printf "    figure: Asterisk CPU, %% of one core: idle %.1f, %d calls unkeyed %.1f, keyed %.1f, unkeyed again %.1f\n", i, n, u0, k, u1
  printf "    figure: unkeyed %.1f us, keyed %.1f us per call and 20 ms frame; keyed extra %.1f us\n", u / 100 * 1e6 / fps, k / 100 * 1e6 / fps, extra
  printf "    figure: floor (libopus encode + framed send on loopback): %s\n", fl
  printf "    figure: ratio keyed extra / floor = %.2f (target 1.3)\n", extra / f
  printf "    figure: resident memory: idle %d KiB, %d calls %d KiB unkeyed, %d KiB keyed: %.0f KiB per call (SIP leg, bridge, VESK leg)\n", r0, n, r1, r2, (r2 - r0) / n
}'
expect_no_log "Unable to create channel of type 'VESK'" "every caller got a VESK channel"
