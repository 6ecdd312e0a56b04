# Two parents of our own: one answers every Heartbeat (as a proxy might),
# one sends garbage right behind its Hello.
rh_start_vesk_parent answering 5401 PBXH:h-secret -- --answer-heartbeats
rh_start_vesk_parent garbage 5402 PBXG:g-secret -- --garbage-after-hello --times
