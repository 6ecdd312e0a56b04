# The real parent and SAT2, which listens on TG 240.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/talker.wav" 8000 "Two phones on one section, the other phone should hear every word of this."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
sat_cmd sat2 "record $RH_DIR/rec/sat2-heard.wav"
