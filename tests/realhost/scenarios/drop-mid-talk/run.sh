# SAT2's talk rings extension 100, whose call ends at once; the parent then
# drops our link in the middle of the talk (it restarts), so its TalkerStop
# never comes.  The next talk on the TG rings again.
rings() { log_count "VESK\[watch\]: TG 240 active .* -> ringing 100@from-radio"; }
wait_log "VESK\[PBX1\]: CONNECTED" 15
sat_cmd sat2 "talk 240 $RH_DIR/sounds/long.wav"
wait_log "rung by 240" 10
wait_output "core show channels count" "^0 active channels" 10
rh_restart_parent
wait_child_log sat2 "^closed" 10
for ((i = 0; i < 150 && $(log_count "VESK\[PBX1\]: CONNECTED") < 2; i++)); do sleep 0.2; done
RH_CHECKS=$((RH_CHECKS + 1))
[ "$(log_count "VESK\[PBX1\]: CONNECTED")" -ge 2 ] || rh_fail "the standing link came back within 30 s"
rh_start_satellite sat2b SAT2 sat2-secret --filter 240 --callsign SAT2CALL
sat_cmd sat2b "talk 240 $RH_DIR/sounds/short.wav"
wait_child_log sat2b "^talk-end tg=240" 15
for ((i = 0; i < 25 && $(rings) < 2; i++)); do sleep 0.2; done
RH_CHECKS=$((RH_CHECKS + 1))
[ "$(rings)" -eq 2 ] || rh_fail "the talk after the drop rang ($(rings) ringing(s) in all, not 2)"
wait_output "core show channels count" "^0 active channels" 10
