# The web panel against the real host's manager: vesk-panel logs in over
# AMI with a manager.conf user, and its status, link action and EQ preview
# carry the module's own answers.
if rh_start_panel panel "rh password"; then
  panel_answers="$(python3 - "http://127.0.0.1:$RH_PANEL_PORT/" <<'PY'
import json, sys, urllib.request, urllib.error
url = sys.argv[1]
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
# Sixteen plug-ins with long values: more than one manager line holds.
st, body, _ = call("/api/ladspa")
plugins = [p for p in body.get("catalogue", []) if 3 <= len(p["controls"]) <= 16][:16]
def entry(p):
    return {"label": p["label"], "enabled": True,
            "controls": [c["min"] + (c["max"] - c["min"]) * 0.123456 for c in p["controls"]]}
chains = {"rx": dict(flat, ladspa=[entry(p) for p in plugins[:8]]), "tx": dict(flat, ladspa=[entry(p) for p in plugins[8:]])}
st, body, _ = call("/api/eq/preview", {"section": "rf1", "audio": chains})
print("long preview", st, len(plugins), json.dumps(body, sort_keys=True))
PY
)"
  check_panel() { # REGEX WHAT
    RH_CHECKS=$((RH_CHECKS + 1))
    if grep -Eq -- "$1" <<<"$panel_answers"; then
      rh_pass "$2"
    else
      rh_fail "$2; the panel said:"
      { printf '%s\n' "$panel_answers"; cat "$RH_DIR/panel.log"; } | sed 's/^/        | /' | head -n 20
    fi
  }
  check_panel '^status 200 \{"ami": "up", "ok": true, "status": \{"channels": 0, "talkers": \[\], "trunks": \[\{.*"section": "rf1".*\{.*"disabled": true.*"section": "old"' \
    "the panel's status is the real host's vesk status"
  check_panel '^link 409 \{"error": "The PBX refused: VESK/rf1: no call and no standing link, nothing to steer", "ok": false' \
    "a link action reaches the real console and its refusal comes back"
  check_panel '^preview 200 \{"lapses_in": 30, "ok": true, "output": "vesk eq: applied live override for \[rf1\]"\}' \
    "an EQ preview reaches the real console"
  check_panel '^long preview 200 16 \{"lapses_in": 30, "ok": true, "output": "vesk eq: applied live override for \[rf1\](\\n.*)?\\nvesk eq: added to live override for \[rf1\]"\}' \
    "a preview longer than a manager line reaches the real console in lines it takes"
fi
