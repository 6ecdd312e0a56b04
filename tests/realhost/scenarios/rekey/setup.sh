# The real parent with the PBX (the module) and SAT2, which listens on TG
# 240 and logs the talks it sees.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_speech "$RH_DIR/sounds/first.wav" 8000 "First take from the caller."
rh_speech "$RH_DIR/sounds/second.wav" 8000 "Second take, keyed again at once."
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
