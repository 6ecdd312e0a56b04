# The real parent with two satellites: the PBX (the module) and SAT2, which
# listens on TG 240 and records what it hears.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/caller.wav" 8000 "This is the caller on the private branch exchange, speaking to the talk group."
rh_speech "$RH_DIR/sounds/sat2.wav" 8000 "Second satellite here, answering the caller on two four zero."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
sat_cmd sat2 "record $RH_DIR/rec/sat2-heard.wav"
