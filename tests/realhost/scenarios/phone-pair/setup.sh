# The real parent with the module (PBX1) and SAT2 on TG 240; two pjsua
# phones call in.
rh_need_module chan_pjsip
rh_need_pjsua
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/phone1.wav" 16000 "First telephone here, talking to the other telephone and the network."
rh_speech "$RH_DIR/sounds/sat2.wav" 8000 "Second satellite here, answering both telephones on two four zero."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
sat_cmd sat2 "record $RH_DIR/rec/sat2-heard.wav"
