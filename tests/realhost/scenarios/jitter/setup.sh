# The real parent, the module (PBX1) and SAT2, which talks on TG 240; the
# caller is vesk-rtp-caller behind a unicast RTP channel.
rh_started=$SECONDS
rh_need_module chan_rtp
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
# A talk of exactly JITTER_FRAMES 20 ms frames: a tone, so that the caller
# can tell every frame with sound from the silence between talks.
JITTER_FRAMES=100
mkdir -p "$RH_DIR/sounds"
sox -n -r 8000 -c 1 -b 16 "$RH_DIR/sounds/tone.wav" synth "$(awk -v n=$JITTER_FRAMES 'BEGIN { printf "%.2f", n * 0.02 }')" sine 440 vol 0.3
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
