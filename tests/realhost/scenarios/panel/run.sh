# The web panel against the real host's manager: vesk-panel logs in over
# AMI with a manager.conf user, and its status, link action and EQ preview
# carry the module's own answers.  vesk-panel comes from the normal build.
panel_bin="${VESK_PANEL:-$root/build/tools/vesk-panel}"
RH_CHECKS=$((RH_CHECKS + 1))
if [ ! -x "$panel_bin" ]; then
  rh_fail "no $panel_bin (build the normal tree first, or set VESK_PANEL)"
else
  rh_pass "vesk-panel is built"
  ami_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  cat >"$RH_DIR/etc/manager.conf" <<CONF
[general]
enabled = yes
bindaddr = 127.0.0.1
port = $ami_port

[panel]
secret = rh-panel-secret
read = system
write = system,command
CONF
  ast_cli "manager reload" >/dev/null
  hash="$(printf 'rh password\n' | "$panel_bin" --hash-password 1000 | sed 's/^password_hash = //')"
  cat >"$RH_DIR/panel.conf" <<CONF
[panel]
port = 0
password_hash = $hash
vesk_conf = $RH_DIR/etc/vesk.conf
[ami]
port = $ami_port
username = panel
secret = rh-panel-secret
CONF
  "$panel_bin" -c "$RH_DIR/panel.conf" >"$RH_DIR/log/panel.out" 2>&1 &
  panel_pid=$!
  panel_answers="$(python3 - "$RH_DIR/log/panel.out" <<'PY'
import json, re, sys, time, urllib.request, urllib.error
url = None
for _ in range(300):
    m = re.search(r"panel listening on (http://\S+/)", open(sys.argv[1]).read())
    if m:
        url = m.group(1)
        break
    time.sleep(0.1)
if not url:
    print("no panel"); sys.exit(0)
cookie = csrf = ""
def call(path, body=None):
    req = urllib.request.Request(url + path.lstrip("/"), data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json", "Cookie": cookie, "X-CSRF-Token": csrf})
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.status, json.loads(r.read()), r.headers
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read()), e.headers
st, body, h = call("/api/login", {"password": "rh password"})
cookie = (h.get("Set-Cookie") or "").split(";")[0]
csrf = body.get("csrf", "")
st, body, _ = call("/api/status")
print("status", st, json.dumps(body, sort_keys=True))
st, body, _ = call("/api/link", {"section": "rf1", "action": "down"})
print("link", st, json.dumps(body, sort_keys=True))
flat = {"gain": 0, "agc": 0, "agc_target": 0, "lim_ceil_db": None, "eq_on": 0, "eq": [0] * 7, "ladspa": []}
st, body, _ = call("/api/eq/preview", {"section": "rf1", "audio": {"rx": dict(flat, gain=3), "tx": flat}})
print("preview", st, json.dumps(body, sort_keys=True))
PY
)"
  kill "$panel_pid" 2>/dev/null
  wait "$panel_pid" 2>/dev/null
  check_panel() { # REGEX WHAT
    RH_CHECKS=$((RH_CHECKS + 1))
    if grep -Eq -- "$1" <<<"$panel_answers"; then
      rh_pass "$2"
    else
      rh_fail "$2; the panel said:"
      sed 's/^/        | /' <<<"$panel_answers" "$RH_DIR/log/panel.out" | head -n 20
    fi
  }
  check_panel '^status 200 \{"ami": "up", "ok": true, "status": \{"channels": 0, "talkers": \[\], "trunks": \[\{.*"section": "rf1".*\{.*"disabled": true.*"section": "old"' \
    "the panel's status is the real host's vesk status"
  check_panel '^link 409 \{"error": "The PBX refused: No such VESK section: rf1", "ok": false' \
    "a link action reaches the real console and its refusal comes back"
  check_panel '^preview 200 \{"lapses_in": 30, "ok": true, "output": "vesk eq: applied live override for \[rf1\]"\}' \
    "an EQ preview reaches the real console"
fi
