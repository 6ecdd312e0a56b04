# A phone on TG 240 keys a talk there, switches to TG 241 with 91241#: the
# parent gets the new filter and the next talk lands on 241.  91666#, a TG
# the section's access rules deny, is refused: the call stays on 241.
rh_start_phone ph phone1 5070 21000
phone_call ph 2620
wait_child_log parent "Satellite 'PBX1': TG filter set: 240$" 10
talk() { # expected TG, n-th talk
  phone_digits ph "*99"
  wait_child_count sat2 "^talker-start tg=$1 callsign=PBX1CALL$" "$2" 10
  sleep 1
  phone_digits ph "#99"
  wait_child_count sat2 "^talker-stop tg=$1$" "$2" 10
}
talk 240 1
phone_digits ph "91241#"
wait_log "VESK/rf1: mid-call TG select -> 241" 10
wait_child_log parent "Satellite 'PBX1': TG filter set: 241$" 10
expect_output "vesk show" "^VESK/rf1: .* TG 241 " "the channel is on TG 241"
talk 241 1

phone_digits ph "91666#"
wait_log "VESK/rf1: SIP->TG denied by access list \(ext 'phone1', tg 666\)" 10
expect_no_log "mid-call TG select -> 666" "the denied TG is not selected"
expect_no_output "vesk show" "^VESK/rf1: .* TG 666 " "the channel is not on TG 666"
talk 241 2
RH_CHECKS=$((RH_CHECKS + 1))
if child_log parent | grep -q "TG filter set: .*666"; then rh_fail "the parent saw TG 666 in the filter"; fi
rh_figure "SAT2 heard: $(grep -Eo '^talker-start tg=[0-9]+' "$RH_DIR/sat2.log" | awk '{ print $2 }' | xargs)"
phone_quit ph
wait_output "core show channels count" "^0 active channels" 10
