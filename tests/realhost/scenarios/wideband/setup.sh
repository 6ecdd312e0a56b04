# The real parent and SAT2, which records what it hears on TG 240.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/wide.sln16" 16000 "A wideband caller speaking at sixteen kilohertz to the talk group."
rh_speech "$RH_DIR/sounds/wide-reference.wav" 8000 "A wideband caller speaking at sixteen kilohertz to the talk group."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
sat_cmd sat2 "record $RH_DIR/rec/sat2-heard.wav"
