# A caller whose RTP comes late and bunched, through the host's unicast RTP
# channel.  For each timing pattern, SAT2 talks JITTER_FRAMES frames on the
# lossless loopback link a few times; each time the caller must hear the
# talk as exactly that many frames with sound, with no dropout inside it,
# the module must have concealed nothing (plc), and no wait between two
# packets inside the talk may be longer than the jitter setting allows
# (the write clock the module waits for before its own timer stands in,
# plus two blocks of the host's scheduling).  Results depend on how the
# bursts fall against the channel's timer, so each pattern runs several
# times and every run must pass.
caller_port=21400
rh_spawn_fed caller stdbuf -oL "$(rh_tool vesk-rtp-caller)" --port "$caller_port" --seed "$RANDOM"
wait_child_log caller "^listening port=$caller_port" 5 || exit 1
ast_cli "channel originate UnicastRTP/127.0.0.1:$caller_port/c(slin) extension s@jitter" >/dev/null
wait_log "VESK\[PBX1\]: CONNECTED" 15
# The module's idle audio reaches the caller, which answers to its source.
wait_child_log caller "^peer port=[0-9]+ pt=" 10 || exit 1
rh_figure "the host sends the caller payload type $(grep -m1 -o 'pt=[0-9]*' "$RH_DIR/caller.log" | cut -d= -f2)"

# Waits until NAME's output has COUNT lines matching REGEX.
wait_lines() { # NAME REGEX COUNT SECONDS
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    [ "$(grep -Ec -- "$2" "$RH_DIR/$1.log")" -ge "$3" ] && return 0
    sleep 0.1
  done
  rh_fail "$1 did not come to $3 lines of /$2/ within $4s"
  return 1
}

# Counters of the module's one channel: "rxframes=N fec=N plc=N".
module_rx() { ast_cli "vesk show" | grep -Eo 'rxframes=[0-9]+ fec=[0-9]+ plc=[0-9]+' | head -n1; }
field() { grep -Eo "(^| )$1=[0-9-]+" <<<"$2" | cut -d= -f2; }

# Waits on the jitter setting (40 ms), the write clock (40 ms) and two
# blocks of scheduling on a shared machine.
max_talk_gap=120
talk_no=0
jitter_run() { # PATTERN
  local pattern="$1" before after report heard plc rx
  talk_no=$((talk_no + 1))
  sat_cmd caller "pattern $pattern"
  sleep 0.6
  sat_cmd caller mark
  before="$(module_rx)"
  sat_cmd sat2 "talk 240 $RH_DIR/sounds/tone.wav"
  wait_lines sat2 "^talk-end tg=240" "$talk_no" 20
  sleep 0.6
  sat_cmd caller report
  wait_lines caller "^report " "$talk_no" 5
  report="$(grep '^report ' "$RH_DIR/caller.log" | sed -n "${talk_no}p")"
  after="$(module_rx)"
  rx=$(($(field rxframes "$after") - $(field rxframes "$before")))
  plc=$(($(field plc "$after") - $(field plc "$before")))
  heard=$(field talk "$report")
  rh_figure "$pattern: caller heard talk=$heard of $JITTER_FRAMES frames, dropouts=$(field dropouts "$report"), talk_gap_ms=$(field talk_gap_ms "$report"), max_gap_ms=$(field max_gap_ms "$report"), talk_ms=$(field talk_ms "$report"); module rxframes=$rx plc=$plc"
  RH_CHECKS=$((RH_CHECKS + 1))
  if [ -n "$heard" ] && [ "$heard" -eq "$JITTER_FRAMES" ] && [ "$rx" -eq "$JITTER_FRAMES" ] && [ "$plc" -eq 0 ] &&
    [ "$(field dropouts "$report")" -eq 0 ] && [ "$(field lost "$report")" -eq 0 ] &&
    [ "$(field talk_gap_ms "$report")" -le "$max_talk_gap" ]; then
    rh_pass "$pattern: $JITTER_FRAMES frames in, $JITTER_FRAMES out, no concealment, no dropout"
  else
    rh_fail "$pattern: $JITTER_FRAMES frames of talk did not reach the caller as $JITTER_FRAMES frames without gap or replay ($report; rxframes=$rx plc=$plc)"
  fi
}

for pattern in steady burst200 burst100 random60 phases gaps; do
  runs=3
  for ((run = 0; run < runs; run++)); do jitter_run "$pattern"; done
done

ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
rh_figure "scenario time: $((SECONDS - rh_started)) s (setup and run, before the unload)"
