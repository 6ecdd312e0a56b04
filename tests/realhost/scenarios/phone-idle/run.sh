# Two phones stay 30 s each on a quiet TG, one through a section with
# idle_audio (the default), one through a section with idle_audio = no.
# Every 5 s the packets Asterisk sent each phone (pjsip show channelstats,
# Transmit Count) are read: the first gets about 250 in every interval, the
# second none at all.
rh_start_phone ph-idle phone1 5070 21000
rh_start_phone ph-quiet phone2 5072 21100
phone_call ph-idle 2620
phone_call ph-quiet 2621
wait_output "core show channels concise" "^VESK/quiet-" 10

# The Transmit Count of USER's channel: the sixth field after its up-time.
tx_count() { # USER
  ast_cli "pjsip show channelstats" | awk -v u="$1-" '
    index($0, u) { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+:[0-9]+:[0-9]+$/) { print $(i + 6); exit } }'
}
idle_prev="$(tx_count phone1)" quiet_prev="$(tx_count phone2)"
idle_steps="" quiet_steps="" idle_gaps=0 quiet_sent=0
for ((i = 0; i < 6; i++)); do
  sleep 5
  idle_now="$(tx_count phone1)" quiet_now="$(tx_count phone2)"
  idle_steps+=" $((idle_now - idle_prev))" quiet_steps+=" $((quiet_now - quiet_prev))"
  # A 5 s interval should carry 250 packets; fewer than 200 is a gap.
  [ $((idle_now - idle_prev)) -ge 200 ] || idle_gaps=$((idle_gaps + 1))
  quiet_sent=$((quiet_sent + quiet_now - quiet_prev))
  idle_prev=$idle_now quiet_prev=$quiet_now
done
rh_figure "idle_audio = yes: RTP packets to the phone in each 5 s of 30 s on a quiet TG:$idle_steps (total $idle_now)"
rh_figure "idle_audio = no: RTP packets to the phone in each 5 s:$quiet_steps (total $quiet_now)"
RH_CHECKS=$((RH_CHECKS + 2))
if [ "$idle_gaps" -eq 0 ]; then rh_pass "idle audio flows the whole time"; else
  rh_fail "the phone on the idle_audio section got fewer than 200 packets in $idle_gaps of 6 intervals"
fi
if [ "$quiet_now" = 0 ]; then rh_pass "no idle audio"; else
  rh_fail "the phone on the idle_audio = no section got $quiet_now packets"
fi
phone_quit ph-idle
phone_quit ph-quiet
wait_output "core show channels count" "^0 active channels" 10
