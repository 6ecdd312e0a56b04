# Two calls share the section's link and TG.  The parent never returns a
# satellite's own audio, so the module itself lets the listener hear the
# talker; SAT2 hears it through the parent.
ast_cli "channel originate VESK/rf1 extension s@listener" >/dev/null
wait_log "Record\(\"VESK/rf1-" 15
ast_cli "channel originate VESK/rf1 extension s@talker" >/dev/null
wait_output "core show channels count" "^2 active channels" 10
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 15
wait_child_log sat2 "^talker-stop tg=240$" 30
sat_cmd sat2 save
wait_child_log sat2 "^saved " 5
rh_figure "$(ast_cli "vesk show" | grep -Eo "txframes=[0-9]+|rxframes=[0-9]+ fec=[0-9]+ plc=[0-9]+" | tr '\n' ' ')"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
expect_likeness "$RH_DIR/sounds/talker.wav" "$RH_DIR/rec/sat2-heard.wav" 0.8 "the talker heard at SAT2"
expect_likeness "$RH_DIR/sounds/talker.wav" "$RH_DIR/rec/listener-heard.wav" 0.8 "the talker heard by the other caller"
