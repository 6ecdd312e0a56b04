#!/usr/bin/env bash
# The demo: PBX callers on a reflector talk group, end to end on this machine.
#
#   scripts/demo.sh [--panel] [--help]
#
# Installs what is missing (scripts/setup.sh), builds, starts vesk-parent (a
# satellite parent) on 127.0.0.1 and vesk-node (the module in a stand-in
# PBX) with configs/demo/.  Caller A on section alpha and caller B on
# section bravo join TG 2620; A speaks a sentence, B hears it; B answers,
# A hears it.  Meanwhile a talker on the parent (TG 9) makes the standing
# section lobby ring extension 100, which answers and records.  Ends with a
# verdict: levels and likeness of sent and received audio, FEC and
# concealment counts, vesk show and vesk status, the recordings and a plot.
# Exits 1 when audio did not flow both ways.
#
# --panel: afterwards leaves vesk-parent, vesk-node (with its manager
# interface, AMI) and the web panel vesk-panel running on loopback, a call
# up on section alpha, and prints the panel's address, its login password
# and how to stop them.
set -euo pipefail
PANEL=0
case "${1:-}" in
  --help|-h)
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
    exit 0 ;;
  --panel) PANEL=1 ;;
  "") ;;
  *) echo "demo: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BENCH=OFF >/dev/null
TARGETS=(chan_vesk vesk-node vesk-parent)
[ "$PANEL" = 1 ] && TARGETS+=(vesk-panel)
cmake --build build -j"$(nproc)" --target "${TARGETS[@]}"

RUN="${VESK_DEMO_DIR:-$ROOT/build/demo}"
rm -rf "$RUN"
mkdir -p "$RUN"
cp configs/demo/dialplan.conf configs/demo/demo.script "$RUN/"

# What the callers and the parent's talker say.
espeak-ng -v en -s 150 -w "$RUN/said-by-a.wav" "Hello from caller A. Testing the talk group, one two three."
espeak-ng -v en-us -s 150 -w "$RUN/said-by-b.wav" "Caller B here. I hear you loud and clear."
espeak-ng -v en -s 150 -w "$RUN/parent-raw.wav" "This is the reflector calling the lobby."
sox -q "$RUN/parent-raw.wav" -r 8000 -c 1 -b 16 "$RUN/parent-says.wav"
SAY_SECONDS=$(( $(printf '%.0f' "$(soxi -D "$RUN/parent-says.wav")") + 1 ))

PARENT_PID=""
cleanup() { if [ -n "$PARENT_PID" ]; then kill "$PARENT_PID" 2>/dev/null || true; wait "$PARENT_PID" 2>/dev/null || true; fi; }
trap cleanup EXIT
build/bin/vesk-parent --port 0 --sat demo-alpha:demo-secret --sat demo-bravo:demo-secret \
  --sat demo-lobby:demo-secret --talk "9:$SAY_SECONDS" --wav "$RUN/parent-says.wav" >"$RUN/parent.log" 2>&1 &
PARENT_PID=$!
PORT=""
for _ in $(seq 100); do
  PORT="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$RUN/parent.log")"
  [ -n "$PORT" ] && break
  sleep 0.1
done
if [ -z "$PORT" ]; then
  echo "demo: vesk-parent did not start:"; cat "$RUN/parent.log"; exit 1
fi
sed "s/@PORT@/$PORT/" configs/demo/vesk.conf.in >"$RUN/vesk.conf"
echo "== vesk-parent listening on 127.0.0.1:$PORT; vesk-node runs $RUN/demo.script"

set +e
(cd "$RUN" && "$ROOT/build/bin/vesk-node" -c "$RUN" -f demo.script) | tee "$RUN/node.log"
NODE_STATUS=${PIPESTATUS[0]}
set -e
cleanup
PARENT_PID=""

# ---- the verdict ------------------------------------------------------------
likeness() { sed -n "s/^sent \(.*\) dBFS, received \(.*\) dBFS, likeness \([-0-9.]*\) at.*/\1 \2 \3/p" "$RUN/node.log" | sed -n "${1}p"; }
read -r A_SENT B_HEARD AB_LIKE <<<"$(likeness 1)" || true
read -r B_SENT A_HEARD BA_LIKE <<<"$(likeness 2)" || true
read -r P_SENT X_HEARD PX_LIKE <<<"$(likeness 3)" || true
flowed() { # level likeness
  awk -v l="${1:--120}" -v s="${2:-0}" 'BEGIN { exit !(l > -45 && s >= 0.7) }'
}
VERDICT=0
echo
echo "================================ verdict ================================"
if flowed "$B_HEARD" "$AB_LIKE"; then
  echo "A -> B: audio flowed: A said ${A_SENT} dBFS, B heard ${B_HEARD} dBFS, likeness ${AB_LIKE} (1 = the same loudness contour, 0.7 needed; unrelated speech scores about 0.5)"
else
  echo "A -> B: NO AUDIO: B heard ${B_HEARD:-nothing} dBFS, likeness ${AB_LIKE:-none}"; VERDICT=1
fi
if flowed "$A_HEARD" "$BA_LIKE"; then
  echo "B -> A: audio flowed: B said ${B_SENT} dBFS, A heard ${A_HEARD} dBFS, likeness ${BA_LIKE}"
else
  echo "B -> A: NO AUDIO: A heard ${A_HEARD:-nothing} dBFS, likeness ${BA_LIKE:-none}"; VERDICT=1
fi
if grep -q "^rung 100@demo" "$RUN/node.log" && flowed "$X_HEARD" "$PX_LIKE"; then
  echo "TG 9 -> extension 100: the lobby section rang it; it heard ${X_HEARD} dBFS, likeness ${PX_LIKE}"
elif grep -q "^rung 100@demo" "$RUN/node.log"; then
  echo "TG 9 -> extension 100: rung, but it heard ${X_HEARD:-nothing} dBFS (likeness ${PX_LIKE:-none})"
else
  echo "TG 9 -> extension 100: NOT RUNG"; VERDICT=1
fi
echo "vesk show and vesk status after the talks:"
awk '/^vesk-node> vesk show/ { on = 1; next } /^vesk-node> compare/ { on = 0 } on && !/^\[/ { print "  " $0 }' "$RUN/node.log"
echo "Received frames, rebuilt by FEC, concealed (per channel, from vesk show):"
awk '/^VESK\/[^ ]*: .* TG / { name = $1 } /rxframes=/ { sub(/^ */, ""); print "  " name " " $0 }' "$RUN/node.log"
echo "Recordings: $RUN/heard-by-a.wav $RUN/heard-by-b.wav $RUN/rung-100.wav"
echo "Logs: $RUN/node.log $RUN/parent.log"

if command -v gnuplot >/dev/null; then
  for f in said-by-a heard-by-b said-by-b heard-by-a; do
    sox "$RUN/$f.wav" -r 8000 -c 1 -t dat - 2>/dev/null | grep -v '^;' >"$RUN/$f.dat" || true
  done
  gnuplot <<GP 2>/dev/null && echo "Picture of sent against received audio: $RUN/audio.png"
set terminal pngcairo size 1200,700
set output "$RUN/audio.png"
set termoption noenhanced
set multiplot layout 2,1 title "chan_vesk demo: sent (top trace) against received (bottom trace)"
set xlabel "seconds"; set ylabel "amplitude"; set yrange [-2.2:1.2]
set title "A speaks, B hears"
plot "$RUN/said-by-a.dat" using 1:(\$2*0.5+0.6) with lines lc rgb "#1f77b4" title "said by A", \
     "$RUN/heard-by-b.dat" using 1:(\$2*0.5-1.2) with lines lc rgb "#d62728" title "heard by B"
set title "B answers, A hears"
plot "$RUN/said-by-b.dat" using 1:(\$2*0.5+0.6) with lines lc rgb "#1f77b4" title "said by B", \
     "$RUN/heard-by-a.dat" using 1:(\$2*0.5-1.2) with lines lc rgb "#d62728" title "heard by A"
unset multiplot
GP
fi
if [ "$VERDICT" -eq 0 ] && [ "$NODE_STATUS" -eq 0 ]; then
  echo "PASS: audio flowed each way over the reflector link."
else
  [ "$NODE_STATUS" -ne 0 ] && echo "vesk-node exited with status $NODE_STATUS (a command failed; see $RUN/node.log)"
  echo "FAIL: see above."
  [ "$PANEL" = 1 ] && echo "The web panel was not started."
  exit 1
fi
[ "$PANEL" = 1 ] || exit 0

# ---- the web panel (--panel) ---------------------------------------------
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_until() { # SECONDS COMMAND...: true once COMMAND succeeds
  local n=$(($1 * 10)); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
AMI_PORT="$(free_port)"
PANEL_PORT="${VESK_PANEL_PORT:-8088}"
port_open "$PANEL_PORT" && PANEL_PORT="$(free_port)"
sed "s/@AMI_PORT@/$AMI_PORT/" configs/demo/manager.conf >"$RUN/manager.conf"
sed -e "s/@AMI_PORT@/$AMI_PORT/" -e "s/@PANEL_PORT@/$PANEL_PORT/" -e "s|@VESK_CONF@|$RUN/vesk.conf|" \
  -e "s|@WWW@|$ROOT/programs/vesk-panel/www|" configs/demo/vesk-panel.conf.in >"$RUN/vesk-panel.conf"
chmod 600 "$RUN/vesk-panel.conf" # it holds the manager's secret
PIDS=()
# The parent again (the demo's has ended), on the port vesk.conf names.
nohup build/bin/vesk-parent --port "$PORT" --sat demo-alpha:demo-secret --sat demo-bravo:demo-secret \
  --sat demo-lobby:demo-secret >"$RUN/panel-parent.log" 2>&1 &
PIDS+=($!)
# vesk-node reads its console from a FIFO that a sleeping writer keeps
# open, so it runs on after this script and takes commands from anyone.
rm -f "$RUN/node.in"
mkfifo "$RUN/node.in"
(cd "$RUN" && exec nohup "$ROOT/build/bin/vesk-node" -c "$RUN" <"$RUN/node.in" >"$RUN/panel-node.log" 2>&1) &
PIDS+=($!)
nohup sleep infinity >"$RUN/node.in" 2>/dev/null &
PIDS+=($!)
if ! wait_until 30 grep -q "^manager listening on" "$RUN/panel-node.log"; then
  echo "demo: vesk-node's manager did not start:"; cat "$RUN/panel-node.log"; kill "${PIDS[@]}" 2>/dev/null; exit 1
fi
echo "dial VESK/alpha as 1001" >"$RUN/node.in"
nohup build/bin/vesk-panel -c "$RUN/vesk-panel.conf" >"$RUN/panel.log" 2>&1 &
PIDS+=($!)
if ! wait_until 30 port_open "$PANEL_PORT"; then
  echo "demo: vesk-panel did not start:"; cat "$RUN/panel.log"; kill "${PIDS[@]}" 2>/dev/null; exit 1
fi
echo "${PIDS[*]}" >"$RUN/panel.pids"
echo
echo "================================ web panel ================================"
echo "Browse to http://127.0.0.1:$PANEL_PORT/ and log in with the password: vesk-demo"
echo "Running on loopback: vesk-parent (127.0.0.1:$PORT), vesk-node (manager on 127.0.0.1:$AMI_PORT,"
echo "a call up on section alpha) and vesk-panel; logs in $RUN/panel*.log."
echo "Give vesk-node commands with:  echo 'vesk show' >$RUN/node.in"
echo "Stop them with:  kill \$(cat $RUN/panel.pids)"
