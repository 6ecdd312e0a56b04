# The real parent and SAT2, whose NodeList of about 4 MB (just under the
# parent's 4 MiB frame limit) the parent sends on to every satellite after
# each Hello, as the roster of a busy network.
rh_start_parent PBX1:pbx1-secret SAT2:sat2-secret
rh_start_satellite sat2 SAT2 sat2-secret --filter 240 --callsign SAT2
sat_cmd sat2 "nodes 1030 4000 240"
wait_child_log sat2 "^nodes-sent count=1030 " 15 || exit 1
