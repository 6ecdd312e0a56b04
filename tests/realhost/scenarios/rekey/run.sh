# Two talks back to back: both reach SAT2 through the real parent, and the
# parent's echo of the first does not hold up the second.
ast_cli "channel originate Local/s@dialer/n extension s@caller" >/dev/null
wait_log "VESK\[PBX1\]: CONNECTED" 15
wait_log "TX TalkerStart tg=240 \(start#2\)" 30
starts() { grep -c "^talker-start tg=240 callsign=PBX1CALL$" "$RH_DIR/sat2.log" 2>/dev/null; }
for ((i = 0; i < 50 && $(starts) < 2; i++)); do sleep 0.2; done
RH_CHECKS=$((RH_CHECKS + 1))
if [ "$(starts)" -ge 2 ]; then rh_pass "SAT2 saw both talks"; else rh_fail "SAT2 saw $(starts) talk(s) of the caller, not 2"; fi
expect_log "TX TalkerStart tg=240 \(start#2\)" "the second key-up starts a second talk"
expect_no_log "TX blocked \(anti-echo|PTT denied" "the parent's echo of our own talk blocks nothing"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
