# The real parent with the module's two satellites (PBX1 on TG 240, PBX2 on
# TG 250) and SAT2, which talks on TG 240 and listens to TG 250.
rh_started=$SECONDS
rh_need_module chan_iax2
rh_start_parent PBX1:pbx1-secret PBX2:pbx2-secret SAT2:sat2-secret
LINK_FRAMES=150
rh_speech "$RH_DIR/sounds/sat2.wav" 8000 "Second satellite on two four zero, across the radio link to two five zero."
mkdir -p "$RH_DIR/rec"
rh_start_satellite sat2 SAT2 sat2-secret --filter 250 --callsign SAT2CALL
sat_cmd sat2 "record $RH_DIR/rec/sat2-heard.wav"
