# The real parent with the module (PBX1) and SAT2, which hears TGs 240 and
# 241.
rh_need_module chan_pjsip
rh_need_pjsua
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_start_satellite sat2 SAT2 sat2-secret --filter 240,241 --callsign SAT2CALL
