# alpha talks, then bravo answers within 300 ms under the same name: each
# sees the other as a talker, and neither takes the other's talk for the
# parent's echo of its own.
keys() { ast_cli "channel originate Local/$1@keys application Wait 2" >/dev/null; }
tail_of() { # SECTION: the tail of its leg's channel name
  ast_cli "core show channels concise" | grep -Eo "^VESK/$1-[0-9a-f]+" | head -n1 | cut -d- -f2
}

ast_cli "channel originate VESK/alpha extension s@leg" >/dev/null
ast_cli "channel originate VESK/bravo extension s@leg" >/dev/null
wait_log "VESK\[PBXA\]: CONNECTED" 15
wait_log "VESK\[PBXB\]: CONNECTED" 15
alpha="$(tail_of alpha)" bravo="$(tail_of bravo)"
sleep 1

keys "up-$alpha"
wait_log "VESK/alpha: TX TalkerStart tg=240" 10
wait_output "vesk status" '\{"section":"bravo","tg":240,"callsign":"sip-tg240","tx":false,"rx":true\}' 5
expect_no_output "vesk status" '\{"section":"alpha",[^}]*"rx":true' "alpha takes the echo of its start as its own"

keys "reply-$alpha-$bravo"
wait_log "VESK/bravo: TX TalkerStart tg=240" 10
stop_at="$(grep -E "VESK/alpha: PTT key-down tg=240" "$RH_LOG" | tail -n1 | grep -Eo '[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}')"
start_at="$(grep -E "VESK/bravo: TX TalkerStart tg=240" "$RH_LOG" | tail -n1 | grep -Eo '[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}')"
gap_ms="$(python3 -c "import sys
def ms(t): h, m, s = t.split(':'); return round((int(h) * 3600 + int(m) * 60 + float(s)) * 1000)
print(ms(sys.argv[2]) - ms(sys.argv[1]))" "$stop_at" "$start_at")"
rh_figure "bravo's TalkerStart came ${gap_ms} ms after alpha's key-down"
RH_CHECKS=$((RH_CHECKS + 1))
[ "${gap_ms:-1000}" -le 300 ] || rh_fail "bravo replied within 300 ms (${gap_ms} ms)"
wait_output "vesk status" '\{"section":"alpha","tg":240,"callsign":"sip-tg240","tx":false,"rx":true\}' 5
expect_output "vesk status" '\{"section":"bravo","tg":240,"callsign":"sip-tg240","tx":true,"rx":false\}' \
  "bravo talks, and takes the echo of its start as its own"
expect_no_log "PTT denied|TX blocked" "the reply is neither denied nor blocked"

keys "off-$bravo"
wait_log "VESK/bravo: PTT key-down tg=240" 10
wait_output "vesk status" '"talkers":\[\]' 5
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
