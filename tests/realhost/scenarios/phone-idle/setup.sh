# The real parent with the module (PBX1); nobody talks.
rh_need_module chan_pjsip
rh_need_pjsua
rh_start_parent PBX1:pbx1-secret
