# The web panel's status view in headless chromium against the real host:
# vesk-panel (from the normal build) logs in to this Asterisk's manager, and
# tests/panel_ui/test_realhost_status.py drives the page.  Skipped with one
# line when chromium cannot start here.
panel_bin="${VESK_PANEL:-$root/build/tools/vesk-panel}"
RH_CHECKS=$((RH_CHECKS + 1))
if [ ! -x "$panel_bin" ]; then
  rh_fail "no $panel_bin (build the normal tree first, or set VESK_PANEL)"
else
  rh_pass "vesk-panel is built"
  free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  ami_port="$(free_port)"
  panel_port="$(free_port)"
  cat >"$RH_DIR/etc/manager.conf" <<CONF
[general]
enabled = yes
bindaddr = 127.0.0.1
port = $ami_port

[panelui]
secret = rh-panelui-secret
read = system
write = system,command
CONF
  ast_cli "manager reload" >/dev/null
  hash="$(printf 'rh browser password\n' | "$panel_bin" --hash-password 1000 | sed 's/^password_hash = //')"
  cat >"$RH_DIR/panel-ui.conf" <<CONF
[panel]
listen = 127.0.0.1
port = $panel_port
password_hash = $hash
vesk_conf = $RH_DIR/etc/vesk.conf
www = $root/tools/panel/www
[ami]
host = 127.0.0.1
port = $ami_port
username = panelui
secret = rh-panelui-secret
CONF
  chmod 600 "$RH_DIR/panel-ui.conf"
  "$panel_bin" -c "$RH_DIR/panel-ui.conf" >"$RH_DIR/log/panel-ui.out" 2>&1 &
  panel_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$panel_port") 2>/dev/null && break
    sleep 0.1
  done
  browser_out="$(cd "$root/tests/panel_ui" &&
    VESK_PANEL_URL="http://127.0.0.1:$panel_port/" VESK_PANEL_PASSWORD="rh browser password" \
      PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -v test_realhost_status 2>&1)"
  kill "$panel_pid" 2>/dev/null
  wait "$panel_pid" 2>/dev/null
  if grep -q "headless chromium does not start\|python3-selenium is not installed" <<<"$browser_out"; then
    echo "    skipped the browser check: $(grep -m1 -o "headless chromium does not start.*\|python3-selenium is not installed.*" <<<"$browser_out")"
  else
    RH_CHECKS=$((RH_CHECKS + 1))
    if grep -q "^OK$" <<<"$browser_out" && grep -q "^Ran 1 test" <<<"$browser_out"; then
      rh_pass "the status view in a browser shows the real host's sections and its console's answer"
    else
      rh_fail "the status view in a browser; the test said:"
      sed 's/^/        | /' <<<"$browser_out" | tail -n 25
      sed 's/^/        | panel: /' "$RH_DIR/log/panel-ui.out" | tail -n 5
    fi
  fi
fi
