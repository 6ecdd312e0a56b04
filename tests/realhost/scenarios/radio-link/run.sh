# Two TGs linked through the PBX over IAX2: net1 (TG 240) calls over IAX2
# to this same Asterisk, where the call lands on net2 (TG 250).  A talk on
# TG 240 reaches net1, which keys its caller (the IAX2 leg) with a radio
# key indication; IAX2 carries it across; net2 takes it as a key-up and
# sends the talk on TG 250, where SAT2 hears it.  The un-key ends it.
ast_cli "channel originate VESK/net1 extension s@radio-link-out" >/dev/null
wait_log "VESK\[PBX1\]: CONNECTED" 15
wait_log "VESK\[PBX2\]: CONNECTED" 15
wait_output "iax2 show channels" "^2 active IAX channels" 15
sleep 1

field() { grep -Eo "(^| )$1=[0-9-]+" <<<"$2" | cut -d= -f2; }
sat_cmd sat2 "talk 240 $RH_DIR/sounds/sat2.wav"
wait_child_log sat2 "^talk-end tg=240" 30
sent="$(grep -m1 '^talk-end tg=240' "$RH_DIR/sat2.log" | grep -Eo 'frames=[0-9]+' | cut -d= -f2)"
wait_child_log sat2 "^talker-start tg=250 callsign=LINK2$" 10
wait_child_log sat2 "^heard tg=250 " 10
heard="$(grep -m1 '^heard tg=250 ' "$RH_DIR/sat2.log")"
rh_figure "radio link: $sent frames in on TG 240, $(field frames "$heard") out on TG 250; first audio out $(field first_audio_ms "$heard") ms after the first in"
rh_figure "module counters: $(ast_cli "vesk show" | grep -Eo 'txframes=[0-9]+|rxframes=[0-9]+ fec=[0-9]+ plc=[0-9]+' | tr '\n' ' ')"
# N frames in give N out: no concealed tail, and no idle audio sent on as
# talk on either side of the keys.
RH_CHECKS=$((RH_CHECKS + 1))
if [ -n "$sent" ] && [ "$(field frames "$heard")" = "$sent" ]; then
  rh_pass "N frames in, N frames out"
else
  rh_fail "the talk's $sent frames on TG 240 did not reach TG 250 as $sent frames ($heard)"
fi
expect_log "VESK/net2: TX TalkerStart tg=250" "net2 keyed up on TG 250"
sat_cmd sat2 save
wait_child_log sat2 "^saved " 5
expect_likeness "$RH_DIR/sounds/sat2.wav" "$RH_DIR/rec/sat2-heard.wav" 0.8 "TG 240's talk heard on TG 250"

ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
rh_figure "scenario time: $((SECONDS - rh_started)) s (setup and run, before the unload)"
