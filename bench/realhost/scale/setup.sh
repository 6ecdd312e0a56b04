# 32 sections, one per call, each on its own TG, all satellites of the
# real parent under one login: one link carries every call.
rh_need_module chan_pjsip
rh_need_sipp
rh_start_parent PBX1:pbx1-secret
{
  printf '[general]\n'
  for ((i = 1; i <= ${VESK_RH_SCALE_CALLS:-32}; i++)); do
    printf '\n[c%d]\nhost = 127.0.0.1\nport = %s\nsatellite_id = PBX1\nsecret = pbx1-secret\n' "$i" "$RH_PARENT_PORT"
    printf 'callsign = PBX1C%d\ntg = %d\njitter = 40\ntx_hold = 0\ntot_seconds = 0\n' "$i" $((1000 + i))
  done
} >"$RH_DIR/etc/vesk.conf"
