# The caller writes no frame; the module's own timer still plays the TG's
# talk out to it.
ast_cli "channel originate VESK/rf1 extension s@silent" >/dev/null
wait_log "VESK\[PBX1\]: CONNECTED" 15
wait_log "Record\(\"VESK/rf1-" 10
sat_cmd sat2 "talk 240 $RH_DIR/sounds/sat2.wav"
wait_child_log sat2 "^talk-end tg=240" 20
sleep 1
rh_figure "$(ast_cli "vesk show" | grep -Eo 'txframes=[0-9]+|rxframes=[0-9]+ fec=[0-9]+ plc=[0-9]+' | tr '\n' ' ')"
expect_output "vesk show" "txframes=0 " "the caller wrote nothing that was sent"
expect_output "vesk show" "rxframes=[1-9][0-9]{2,}" "the talk was played out to the silent caller"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
expect_likeness "$RH_DIR/sounds/sat2.wav" "$RH_DIR/rec/dtx-heard.wav" 0.8 "SAT2 heard by the silent caller"
