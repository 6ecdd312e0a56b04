# A 16 kHz playback on the keyed VESK leg is heard on the TG: the module
# refuses the slin16 write format offered to it, so the core translates and
# no frame is dropped for its size.
ast_cli "channel originate VESK/rf1 extension s@wide" >/dev/null
wait_log "Playing '$RH_DIR/sounds/wide\.slin16'" 15
chan="$(ast_cli "core show channels concise" | grep -o '^VESK/rf1-[0-9a-f]*' | head -n1)"
transcode="$(ast_cli "core show channel $chan" | grep -E 'WriteTranscode|WriteFormat' | tr -s ' ' | tr '\n' ';')"
rh_figure "during the playback: $transcode"
RH_CHECKS=$((RH_CHECKS + 1))
grep -Eq "WriteFormat: slin16;.*WriteTranscode: Yes" <<<"$transcode" ||
  rh_fail "the core translated slin16 for the VESK leg during the playback (saw: $transcode)"
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 15
wait_child_log sat2 "^talker-stop tg=240$" 30
expect_output "vesk show" "txframes=[1-9][0-9]* txbadsize=0\(" "the 16 kHz frames were sent, none dropped for their size"
rh_figure "$(ast_cli "vesk show" | grep -o 'txframes=.*')"
sat_cmd sat2 save
wait_child_log sat2 "^saved " 5
expect_likeness "$RH_DIR/sounds/wide-reference.wav" "$RH_DIR/rec/sat2-heard.wav" 0.8 "the wideband caller heard at SAT2"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
