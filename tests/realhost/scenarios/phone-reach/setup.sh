# The real parent with the module (PBX1) and a second satellite (SAT2) that
# listens on TG 240; pjsua and SIPp as callers.
rh_need_module chan_pjsip chan_iax2 chan_rtp
rh_need_pjsua
rh_need_sipp
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_start_satellite sat2 SAT2 sat2-secret --filter 240
