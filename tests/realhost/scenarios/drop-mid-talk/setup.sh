# The real parent and SAT2, which talks on TG 240 for ten seconds.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
mkdir -p "$RH_DIR/sounds"
sox -n -r 8000 -c 1 -b 16 "$RH_DIR/sounds/long.wav" synth 10 sine 440 vol 0.3
sox -n -r 8000 -c 1 -b 16 "$RH_DIR/sounds/short.wav" synth 2 sine 440 vol 0.3
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
