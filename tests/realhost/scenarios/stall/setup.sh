# Small TCP buffers in the private network, so a parent that stops reading
# backs the sender up within seconds rather than minutes.
sysctl -qw net.ipv4.tcp_wmem="4096 4096 8192" net.ipv4.tcp_rmem="4096 4096 8192" 2>/dev/null ||
  rh_skip "the TCP buffer sizes of the private network cannot be set"
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_start_vesk_parent slowparent 5400 PBXS:slow-secret
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2CALL
