#!/usr/bin/python3
"""A stand-in of vesk-panel's HTTP API for working on the page without the
server: canned status, link actions that change it, and the same refusals.
Not used by the tests, which run the real vesk-panel.

    tests/panel_ui/mock_panel.py [--port 8089] [--password demo]
    POST /mock/ami {"up": false}  drops the pretend manager link.
"""
import argparse
import json
import os
import re
import secrets
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

WWW = os.path.join(os.path.dirname(__file__), "..", "..", "programs", "vesk-panel", "www")
SECTIONS = ["alpha", "bravo", "lobby"]
STATE = {"ami": True, "held": set(), "tg": {}, "sessions": {}}
CATALOGUE = [
    {"label": "hpf", "name": "Simple High Pass Filter", "mono": True,
     "controls": [{"name": "Cutoff Frequency (Hz)", "min": 0, "max": 4000, "def": 440,
                   "integer": False, "toggled": False}]},
    {"label": "comb", "name": "Comb Filter", "mono": True,
     "controls": [{"name": "Band separation (Hz)", "min": 16, "max": 640, "def": 172,
                   "integer": False, "toggled": False},
                  {"name": "Feedback", "min": -0.99, "max": 0.99, "def": 0,
                   "integer": False, "toggled": False}]},
]
AUDIO = {d: {"gain": 0, "agc": 0, "agc_target": 0, "lim_ceil_db": None, "eq_on": 0,
             "eq": [0] * 7, "ladspa": []} for d in ("rx", "tx")}


def status_doc():
    trunks = [{"section": s, "host": "127.0.0.1", "port": 5300, "standing": s == "lobby",
               "live": True, "connected": s not in STATE["held"], "nodes": 1,
               "filter": STATE["tg"].get(s, "2620"), "disabled": False} for s in SECTIONS]
    trunks.append({"section": "old", "host": "relay4", "port": 5300, "standing": False, "live": False,
                   "connected": False, "nodes": 0, "filter": "", "disabled": True})
    return {"channels": 3, "trunks": trunks,
            "talkers": [{"section": "lobby", "tg": 9, "callsign": "DL1ABC", "tx": False, "rx": True}]}


class Handler(SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=WWW, **k)

    def reply(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in getattr(self, "extra", []):
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def fail(self, code, error):
        self.reply(code, {"ok": False, "error": error})

    def session(self):
        m = re.search(r"vesk_session=([0-9a-f]+)", self.headers.get("Cookie", ""))
        return STATE["sessions"].get(m.group(1)) if m else None

    def end_headers(self):
        self.send_header("Content-Security-Policy", "default-src 'self'")
        super().end_headers()

    def do_GET(self):
        if not self.path.startswith("/api/"):
            return super().do_GET()
        csrf = self.session()
        # Every API call needs the cookie and the token, which only the
        # login's answer gives.
        if self.path == "/api/session":
            return self.reply(200, {"logged_in": csrf is not None and self.headers.get("X-CSRF-Token") == csrf})
        if csrf is None or self.headers.get("X-CSRF-Token") != csrf:
            return self.fail(401, "Please log in.")
        if self.path == "/api/status":
            if not STATE["ami"]:
                return self.reply(503, {"ok": False, "ami": "down",
                                        "error": "Lost the link to the PBX manager; retrying."})
            return self.reply(200, {"ok": True, "ami": "up", "status": status_doc()})
        if self.path == "/api/ladspa":
            return self.reply(200, {"ok": True, "catalogue": CATALOGUE})
        if self.path == "/api/sections":
            return self.reply(200, {"ok": True, "sections": SECTIONS})
        if self.path.startswith("/api/audio?section="):
            s = self.path.split("=", 1)[1]
            if s not in SECTIONS:
                return self.fail(400, "section: no such section in vesk.conf.")
            return self.reply(200, {"ok": True, "section": s, "audio": AUDIO})
        return self.fail(404, "No such API path.")

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        if self.path == "/api/login":
            if body.get("password") != self.server.password:
                return self.fail(401, "Wrong password.")
            sid, csrf = secrets.token_hex(16), secrets.token_hex(16)
            STATE["sessions"][sid] = csrf
            self.extra = [("Set-Cookie", f"vesk_session={sid}; HttpOnly; SameSite=Strict; Path=/")]
            return self.reply(200, {"ok": True, "csrf": csrf})
        if self.path == "/mock/ami":
            STATE["ami"] = bool(body.get("up"))
            return self.reply(200, {"ok": True})
        csrf = self.session()
        if csrf is None or self.headers.get("X-CSRF-Token") != csrf:
            return self.fail(401, "Please log in.")
        if self.path == "/api/logout":
            return self.reply(200, {"ok": True})
        s = body.get("section")
        if s not in SECTIONS:
            return self.fail(400, "section: not a section vesk.conf names.")
        if self.path == "/api/link":
            a = body.get("action")
            if a == "settg":
                tg = body.get("tg", "")
                if not re.fullmatch(r"[0-9]{1,10}", tg) or int(tg) > 4294967295:
                    return self.fail(400, "tg: a TG is all digits, at most 4294967295.")
                STATE["tg"][s] = tg
                return self.reply(200, {"ok": True, "output": f"VESK/{s}: TG -> {tg}\n"})
            if a == "down":
                STATE["held"].add(s)
                return self.reply(200, {"ok": True, "output": f"VESK/{s}: link DOWN (held)\n"})
            if a == "up":
                STATE["held"].discard(s)
                return self.reply(200, {"ok": True, "output": f"VESK/{s}: link UP (default TG 2620)\n"})
            if a == "revert":
                STATE["tg"].pop(s, None)
                return self.reply(200, {"ok": True, "output": f"VESK/{s}: TG -> default 2620\n"})
            return self.fail(400, "action: one of settg, revert, down, up.")
        if self.path in ("/api/eq/preview", "/api/eq/save"):
            for d in ("rx", "tx"):
                a = body.get("audio", {}).get(d, {})
                for k in ("gain", "agc_target"):
                    if not isinstance(a.get(k), (int, float)):
                        return self.fail(400, f"{d}.{k}: not a number.")
            if self.path.endswith("save"):
                return self.reply(200, {"ok": True, "backup": "/tmp/vesk.conf.bak"})
            return self.reply(200, {"ok": True, "output": f"vesk eq: applied live override for [{s}]\n",
                                    "lapses_in": 30})
        if self.path == "/api/eq/clear":
            return self.reply(200, {"ok": True, "output": f"vesk eq: cleared live override for [{s}]\n"})
        return self.fail(404, "No such API path.")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=8089)
    ap.add_argument("--password", default="demo")
    args = ap.parse_args()
    srv = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    srv.password = args.password
    print(f"mock panel on http://127.0.0.1:{args.port}/", flush=True)
    srv.serve_forever()
