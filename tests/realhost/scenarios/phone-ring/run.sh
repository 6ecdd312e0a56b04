# A registered pjsua phone that answers by itself: a talker on TG 240 makes
# the standing section ring extension 100, Dial(PJSIP/phone1); the phone
# answers and its recording holds the talk.
wait_log "VESK\[PBX1\]: CONNECTED" 15
rh_start_phone ph phone1 5070 21000 --auto-answer=200 --rec-file="$RH_DIR/rec/phone.wav" --auto-rec
sat_cmd sat2 "talk 240 $RH_DIR/sounds/talk.wav"
wait_log "VESK\[watch\]: TG 240 active \('SAT2CALL'\) -> ringing 100@from-radio" 10
wait_child_log ph "state changed to CONFIRMED" 10
wait_child_log sat2 "^talk-end tg=240" 20
sleep 1
phone_quit ph
wait_output "core show channels count" "^0 active channels" 10
expect_likeness "$RH_DIR/sounds/talk.wav" "$RH_DIR/rec/phone.wav" 0.8 "SAT2's talk in the rung phone's recording"
expect_output "vesk status" '"channels":0,.*"live":true' "the standing link stays up after the call"
# The talk that rings the phone starts before Dial() has bridged the call:
# with no bridge to ask, its radio key is queued and Dial may hand it to
# the phone (one WARNING at most, for that first talk).  Measured, not yet
# asserted.
rh_figure "host log lines 'Don't know how to indicate condition' for the rung phone: $(log_count "Don't know how to indicate condition")"
