# Against a parent that answers every Heartbeat: no ping-pong, one
# Heartbeat each way in ten seconds.  Against one that sends garbage after
# its Hello: each link ends at once, and the next is dialled later and
# later.
wait_log "VESK\[PBXH\]: CONNECTED" 15
sleep 45
beats="$(child_log answering | grep -Eo '^heartbeats [0-9]+' | tail -n1 | cut -d' ' -f2)"
rh_figure "Heartbeats from the module in 45 s: ${beats:-0}"
RH_CHECKS=$((RH_CHECKS + 1))
[ "${beats:-0}" -ge 3 ] && [ "${beats:-0}" -le 6 ] || rh_fail "one Heartbeat per ten seconds, no ping-pong (${beats:-0})"
expect_output "vesk status" '\{"section":"heartbeats",.*"live":true' "the answering parent's link stays up"

times="$(child_log garbage | grep -E '^[0-9.]+ connect conn=' | cut -d' ' -f1 | tr '\n' ' ')"
gaps="$(python3 -c "import sys
t = [float(x) for x in sys.argv[1:]]
print(' '.join('%.1f' % (b - a) for a, b in zip(t, t[1:])))" $times)"
rh_figure "connections to the garbage parent in 45 s: $(wc -w <<<"$times"); gaps (s): $gaps"
RH_CHECKS=$((RH_CHECKS + 1))
python3 -c "import sys
g = [float(x) for x in sys.argv[1:]]
sys.exit(0 if len(g) >= 4 and all(b > a for a, b in zip(g, g[1:])) and g[-1] >= 6 else 1)" $gaps ||
  rh_fail "the gaps between attempts grow ($gaps)"
