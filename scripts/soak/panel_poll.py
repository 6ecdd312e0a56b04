#!/usr/bin/env python3
"""The soak's operator: a browser on vesk-panel that logs in and asks for
the status every second, as the panel's page does, for the whole run.

One line per poll on stdout:
  ok t=S channels=N          the panel answered 200 with the module's status
  refused t=S why=TEXT       anything else (an HTTP error, no answer in 10 s,
                             a body that is not the status)
  login t=S                  logged in (again: a session may end on its own)
"""
import argparse
import json
import sys
import time
import urllib.error
import urllib.request


class Panel:
    def __init__(self, url, password):
        self.url, self.password = url.rstrip("/") + "/", password
        self.cookie = self.csrf = ""

    def call(self, path, body=None):
        req = urllib.request.Request(
            self.url + path, data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "Cookie": self.cookie, "X-CSRF-Token": self.csrf})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, json.loads(r.read()), r.headers
        except urllib.error.HTTPError as e:
            try:
                return e.code, json.loads(e.read()), e.headers
            except ValueError:
                return e.code, {}, e.headers

    def login(self):
        st, body, h = self.call("api/login", {"password": self.password})
        if st != 200:
            return f"login {st} {body.get('error', '')}"
        self.cookie = (h.get("Set-Cookie") or "").split(";")[0]
        self.csrf = body.get("csrf", "")
        return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--seconds", type=int, required=True)
    a = ap.parse_args()
    panel = Panel(a.url, a.password)
    t0 = time.monotonic()
    logged_in = False
    while (t := time.monotonic() - t0) < a.seconds:
        try:
            if not logged_in:
                why = panel.login()
                if why:
                    raise RuntimeError(why)
                logged_in = True
                print(f"login t={t:.0f}")
            st, body, _ = panel.call("api/status")
            if st == 401:  # the session ended: log in again next second
                logged_in = False
                raise RuntimeError("401 session ended")
            if st != 200 or not body.get("ok") or "status" not in body:
                raise RuntimeError(f"{st} {json.dumps(body)[:120]}")
            print(f"ok t={t:.0f} channels={body['status'].get('channels')}")
        except (OSError, ValueError, RuntimeError) as e:
            print(f"refused t={t:.0f} why={' '.join(str(e).split())}")
        time.sleep(max(0.0, 1.0 - (time.monotonic() - t0 - t)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
