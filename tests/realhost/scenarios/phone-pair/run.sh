# Two phones on one section and TG: phone1 talks, and phone2 (through the
# module, the parent never returning a satellite's own talk) and SAT2 hear
# it; then SAT2 talks and both phones hear it.
rh_start_phone ph1 phone1 5070 21000 --play-file="$RH_DIR/sounds/phone1.wav" --rec-file="$RH_DIR/rec/phone1.wav" --auto-rec
rh_start_phone ph2 phone2 5072 21100 --rec-file="$RH_DIR/rec/phone2.wav" --auto-rec
phone_call ph1 2620
phone_call ph2 2620
ph2_start="$(date +%s.%N)" # its recording starts about now
wait_output "vesk show" "\(2 nodes sharing" 10
# pjsua's conference slots: 1 the --play-file, 5 the call (phone1).
phone_digits ph1 "*99"
wait_child_log sat2 "^talker-start tg=240 callsign=PBX1CALL$" 10
sat_cmd ph1 "cc 1 5"
sleep "$(soxi -D "$RH_DIR/sounds/phone1.wav")"
sat_cmd ph1 "cd 1 5"
phone_digits ph1 "#99"
wait_child_log sat2 "^talker-stop tg=240$" 10
sat_cmd sat2 save
wait_child_log sat2 "^saved " 5
sleep 1
sat2_start="$(date +%s.%N)"
sat_cmd sat2 "talk 240 $RH_DIR/sounds/sat2.wav"
wait_child_log sat2 "^talk-end tg=240" 20
sleep 1.5
rh_figure "module counters: $(ast_cli "vesk show" | grep -Eo 'rxframes=[0-9]+ fec=[0-9]+ plc=[0-9]+|txframes=[0-9]+' | xargs)"
phone_quit ph1
phone_quit ph2
wait_output "core show channels count" "^0 active channels" 10
expect_likeness "$RH_DIR/sounds/phone1.wav" "$RH_DIR/rec/sat2-heard.wav" 0.8 "phone1 heard at SAT2"
expect_likeness "$RH_DIR/sounds/phone1.wav" "$RH_DIR/rec/phone2.wav" 0.8 "phone1 heard by phone2"
expect_likeness "$RH_DIR/sounds/sat2.wav" "$RH_DIR/rec/phone1.wav" 0.8 "SAT2 heard by phone1"
# phone2's recording holds phone1's talk, then SAT2's: SAT2's starts about
# when SAT2 was told to talk (phone1's ended more than a second before).
sox "$RH_DIR/rec/phone2.wav" "$RH_DIR/rec/phone2-end.wav" trim "$(echo "$sat2_start - $ph2_start - 0.5" | bc)"
expect_likeness "$RH_DIR/sounds/sat2.wav" "$RH_DIR/rec/phone2-end.wav" 0.8 "SAT2 heard by phone2"
