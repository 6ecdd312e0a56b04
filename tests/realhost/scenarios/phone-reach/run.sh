# What the phone and radio-link scenarios build on, in the reference build:
# chan_pjsip, chan_iax2 and chan_rtp are loaded; a pjsua phone registers
# with digest authentication, dials the TG and keys up and down with
# RFC 4733 digits; SIPp and an IAX2 call from this same Asterisk reach the
# module too.  Everything listens on loopback in the private network.
expect_output "core show channeltypes" "^PJSIP " "chan_pjsip is loaded"
expect_output "core show channeltypes" "^IAX2 " "chan_iax2 is loaded"
expect_output "core show channeltypes" "^UnicastRTP " "chan_rtp is loaded"

# Line-buffered, so that its log can be waited on.
rh_spawn_fed phone stdbuf -oL -eL "$RH_PJSUA" --null-audio --no-tcp --no-vad --ip-addr=127.0.0.1 --bound-addr=127.0.0.1 \
  --local-port=5070 --rtp-port=21000 --id="sip:phone1@127.0.0.1" --registrar="sip:127.0.0.1:5060" \
  --realm="*" --username=phone1 --password=phone1-secret --log-level=3 --app-log-level=3
wait_child_log phone "registration success, status=200" 20
expect_output "pjsip show contacts" "Contact: +phone1/sip:phone1@127\.0\.0\.1:5070" "the phone's contact is registered"

# The phone's menu: m (make a call) and the address; # (RFC 4733 digits)
# and the digits; h (hang up).
sat_cmd phone "m"
sat_cmd phone "sip:2620@127.0.0.1:5060"
wait_child_log phone "state changed to CONFIRMED" 15
wait_log "VESK\[PBX1\]: CONNECTED" 15
sat_cmd phone "#"
sat_cmd phone "*99"
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 15
sat_cmd phone "#"
sat_cmd phone "#99"
wait_child_log sat2 "^talker-stop tg=240$" 15
expect_log "DTMF\[.*\] .*: DTMF end '9' received on PJSIP/phone1" "the phone's digits arrived as RFC 4733 events"
sat_cmd phone "h"
wait_child_log phone "Call 0 is DISCONNECTED" 10
wait_output "core show channels count" "^0 active channels" 10

# SIPp, known by its address, calls the TG and hangs up after 2 s.
rh_spawn sipp "$RH_SIPP" -sn uac -s 2620 -i 127.0.0.1 -p 5080 -m 1 -d 2000 -timeout 30s -nostdin \
  -trace_err -error_file "$RH_DIR/sipp-errors.log" 127.0.0.1:5060
RH_CHECKS=$((RH_CHECKS + 1))
if wait "${RH_CHILD_PID[sipp]}"; then
  rh_pass "SIPp's call to the TG completed"
else
  rh_fail "SIPp's call to the TG did not complete"
  tail -n 10 "$RH_DIR/sipp-errors.log" 2>/dev/null | sed 's/^/        | /'
fi
unset 'RH_CHILD_PID[sipp]'

# An IAX2 call from this Asterisk to itself lands on the TG.
ast_cli "channel originate Local/s@radio-link application Wait 10" >/dev/null
wait_output "core show channels concise" "^VESK/rf1-" 15
expect_output "iax2 show channels" "^2 active IAX channels" "the IAX2 call is up (both its ends are here)"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
expect_no_log "Unable to create channel of type 'VESK'" "every caller got a VESK channel"
