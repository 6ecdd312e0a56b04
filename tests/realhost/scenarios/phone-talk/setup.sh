# The real parent with the module (PBX1) and a second satellite (SAT2) on
# TG 240; pjsua phones call in.
rh_need_module chan_pjsip chan_iax2
rh_need_pjsua
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/caller.wav" 16000 "This is the caller on a telephone, speaking to the talk group."
rh_speech "$RH_DIR/sounds/sat2.wav" 8000 "Second satellite here, answering the telephone on two four zero."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
