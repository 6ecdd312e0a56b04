# One parent stops reading while a keyed call sends to it: its link is
# dropped after a bounded wait, and meanwhile the other section's call on
# the real parent keeps flowing and the console keeps answering.
sat_frames() { child_log sat2 | grep -Eo '^audio frames=[0-9]+' | tail -n1 | cut -d= -f2; }
bounded_cli() { timeout 20 "$RH_PREFIX/sbin/asterisk" -C "$RH_DIR/etc/asterisk.conf" -rx "$1" 2>&1; }

ast_cli "channel originate VESK/slow extension s@keyed-tone" >/dev/null
ast_cli "channel originate VESK/rf1 extension s@keyed-tone" >/dev/null
wait_child_log slowparent "TalkerStart|talker.*start|TG 91" 15
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 15
wait_child_log sat2 "^audio frames=[1-9][0-9]{2,}" 15

kill -USR1 "${RH_CHILD_PID[slowparent]}"
wait_child_log slowparent "^stalled" 5
stalled_at="$(sat_frames)"
# While the slow link backs up, the console answers and the other call flows.
RH_CHECKS=$((RH_CHECKS + 1))
answers=0
for ((i = 0; i < 10; i++)); do
  out="$(bounded_cli "vesk show")"
  if grep -q "VESK/rf1: " <<<"$out"; then answers=$((answers + 1)); fi
  sleep 1
done
[ "$answers" -eq 10 ] || rh_fail "'vesk show' answered during the stall ($answers of 10 times)"
wait_log "VESK\[PBXS\]: (parent is not reading, dropping the link|nothing from parent for [0-9]+ s)" 40
how="$(grep -Eo "VESK\[PBXS\]: (parent is not reading|nothing from parent for [0-9]+ s)" "$RH_LOG" | head -n1)"
dropped_at="$(sat_frames)"
sleep 3
after="$(sat_frames)"
rh_figure "slow link: '$how'; SAT2 frames from the other call: ${stalled_at:-0} at the stall, ${dropped_at:-0} at the drop, ${after:-0} 3 s later"
RH_CHECKS=$((RH_CHECKS + 1))
if [ "${dropped_at:-0}" -le "${stalled_at:-0}" ] || [ "${after:-0}" -le "${dropped_at:-0}" ]; then
  rh_fail "the call on the real parent kept flowing through the stall"
fi
expect_output "vesk show" "VESK/rf1: .*CONNECTED, tx keyed" "the other section's link stays up"
kill -USR1 "${RH_CHILD_PID[slowparent]}"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
