# The real parent and SAT2, which will talk on TG 240.  The talk starts
# with two seconds of silence: the phone is rung and answers meanwhile.
rh_need_module chan_pjsip
rh_need_pjsua
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/words.wav" 8000 "Calling the telephone from the talk group, please record this message."
sox -n -r 8000 -c 1 -b 16 "$RH_DIR/sounds/lead.wav" trim 0 2
sox "$RH_DIR/sounds/lead.wav" "$RH_DIR/sounds/words.wav" "$RH_DIR/sounds/talk.wav"
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
