# The roster arrives after the Hello and again after each of our NodeLists;
# the link takes it and stays up for a minute.
rh_figure "SAT2's NodeList: $(child_log sat2 | grep -Eo 'bytes=[0-9]+' | head -n1) (the parent's limit is 4194304)"
wait_log "VESK\[PBX1\]: CONNECTED" 15
wait_log "VESK\[PBX1\]: NodeList RX 64 node\(s\)" 15
sleep 60
RH_CHECKS=$((RH_CHECKS + 1))
connects="$(log_count "VESK\[PBX1\]: CONNECTED")"
[ "$connects" -eq 1 ] || rh_fail "the link came up $connects times in a minute, not once"
expect_no_log "VESK\[PBX1\]: (malformed frame|nothing from parent)" "the roster ends no link"
expect_output "vesk status" '\{"section":"watch",.*"live":true' "the standing link is up after a minute"
