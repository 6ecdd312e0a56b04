# The real parent and two satellites of this PBX, PBXA and PBXB, both
# without callsigns: each talks on TG 240 as sip-tg240.
rh_start_parent PBXA:pbxa-secret PBXB:pbxb-secret
