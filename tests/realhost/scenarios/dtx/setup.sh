# The real parent and SAT2, which will talk on TG 240.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/sat2.wav" 8000 "Talking to a caller who sends nothing back to the exchange."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
