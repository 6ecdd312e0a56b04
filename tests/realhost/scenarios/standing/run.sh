# The standing link comes up at load with no call; a talker at the real
# parent rings extension 100, which answers and records the talk.
wait_log "VESK\[PBX1\]: CONNECTED" 15
wait_child_log parent "Satellite 'PBX1': TG filter set: 240" 10
status_is_json() { # what
  local out
  RH_CHECKS=$((RH_CHECKS + 1))
  out="$(ast_cli "vesk status")"
  if python3 -m json.tool <<<"$out" >/dev/null 2>&1; then rh_pass "$1"; else
    rh_fail "$1; it said:"
    sed 's/^/        | /' <<<"$out" | head -n 5
  fi
}
status_is_json "'vesk status' is valid JSON with the link up and no call"
expect_output "vesk status" '"channels":0,.*\{"section":"watch",.*"live":true' "'vesk status' shows the standing link live"
expect_no_output "vesk show" "VESK/" "'vesk show' lists no channel before the talk"

sat_cmd sat2 "talk 240 $RH_DIR/sounds/talk.wav"
wait_log "VESK\[watch\]: TG 240 active \('SAT2CALL'\) -> ringing 100@from-radio" 10
wait_log "rung by \"?SAT2CALL\"? <240>" 10
wait_output "vesk show" "VESK/watch: 127\.0\.0\.1:5303 TG 240 .*CONNECTED" 10
status_is_json "'vesk status' is valid JSON during the rung call"
expect_output "vesk status" '"channels":1,' "'vesk status' counts the rung call"
wait_child_log sat2 "^talk-end tg=240" 20
sleep 1
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
expect_likeness "$RH_DIR/sounds/talk.wav" "$RH_DIR/rec/standing-heard.wav" 0.8 "SAT2's talk in the rung extension's recording"
expect_output "vesk status" '"channels":0,.*"live":true' "the standing link stays up after the call"
