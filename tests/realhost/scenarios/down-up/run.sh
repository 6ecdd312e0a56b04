# A keyed call across 'vesk down' and 'vesk up': the parent loses the talk
# with the link, and after up the module announces it afresh (a new
# TalkerStart on the new connection) before its audio flows again.
sat_frames() { child_log sat2 | grep -Eo '^audio frames=[0-9]+' | tail -n1 | cut -d= -f2; }
talker_starts() { child_log sat2 | grep -c '^talker-start tg=240 callsign=PBX1CALL$'; }

ast_cli "channel originate VESK/rf1 extension s@keyed-tone" >/dev/null
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 15
wait_child_log sat2 "^audio frames=[1-9][0-9]{2,}" 15

expect_output "vesk down rf1" "." "'vesk down rf1' answers"
wait_child_log parent "Satellite 'PBX1' disconnected" 10
wait_output "vesk show" "VESK/rf1: .* down, tx keyed" 10
sleep 1
before="$(sat_frames)"
expect_output "vesk up rf1" "." "'vesk up rf1' answers"
wait_output "vesk show" "VESK/rf1: .*CONNECTED, tx keyed" 15
for ((i = 0; i < 50 && $(talker_starts) < 2; i++)); do sleep 0.2; done
RH_CHECKS=$((RH_CHECKS + 1))
[ "$(talker_starts)" -eq 2 ] || rh_fail "SAT2 saw a fresh TalkerStart after up ($(talker_starts) in all)"
sleep 3
after="$(sat_frames)"
rh_figure "SAT2 received ${before:-0} audio frames before down, ${after:-0} by 3 s after up"
RH_CHECKS=$((RH_CHECKS + 1))
[ "${after:-0}" -gt $((${before:-0} + 50)) ] || rh_fail "the keyed call's audio flows again after up"
# The talk after up is announced before its audio: SAT2 sees no audio
# between the drop and the second TalkerStart that the parent would have
# dropped as unannounced.
expect_no_log "TX TalkerStop.*stop#" "no TalkerStop of the old connection's talk was sent"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
