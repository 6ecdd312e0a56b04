# A dial plan dials VESK/rf1; the caller keys up by DTMF, speaks, keys down;
# the real parent relays the talk to SAT2.  SAT2 answers on the TG and the
# caller's recording holds it.  Hanging up closes the link.
ast_cli "channel originate Local/s@dialer/n extension s@caller" >/dev/null
wait_log "VESK\[PBX1\]: CONNECTED" 15
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 15
wait_child_log sat2 "^talker-stop tg=240$" 30
sat_cmd sat2 save
wait_child_log sat2 "^saved " 5
expect_likeness "$RH_DIR/sounds/caller.wav" "$RH_DIR/rec/sat2-heard.wav" 0.8 "caller heard at SAT2"
expect_output "vesk show" "txframes=[1-9][0-9]* txbadsize=0" "the caller's frames were sent, none of a bad size"

sat_cmd sat2 "talk 240 $RH_DIR/sounds/sat2.wav"
wait_child_log sat2 "^talk-end tg=240" 20
sleep 1
expect_output "vesk show" "rxframes=[1-9]" "the module received SAT2's talk"
rh_figure "module counters: $(ast_cli "vesk show" | grep -Eo 'txframes=[0-9]+|rxframes=[0-9]+ fec=[0-9]+ plc=[0-9]+' | tr '\n' ' ')"

ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
expect_no_output "vesk show" "VESK/" "no VESK channel is left after the hang-up"
# The parent logs the satellite's departure once the module closed the link.
wait_child_log parent "Satellite 'PBX1' disconnected" 10
expect_likeness "$RH_DIR/sounds/sat2.wav" "$RH_DIR/rec/call-heard.wav" 0.8 "SAT2 heard by the caller (Record)"
