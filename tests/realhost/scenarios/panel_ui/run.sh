# The web panel's status view in headless chromium against the real host:
# vesk-panel logs in to this Asterisk's manager, and
# tests/panel_ui/test_realhost_status.py drives the page.  Skipped with one
# line when chromium cannot start here.
if rh_start_panel panelui "rh browser password"; then
  browser_out="$(cd "$root/tests/panel_ui" &&
    VESK_PANEL_URL="http://127.0.0.1:$RH_PANEL_PORT/" VESK_PANEL_PASSWORD="rh browser password" \
      PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -v test_realhost_status 2>&1)"
  if grep -q "headless chromium does not start\|python3-selenium is not installed" <<<"$browser_out"; then
    echo "    skipped the browser check: $(grep -m1 -o "headless chromium does not start.*\|python3-selenium is not installed.*" <<<"$browser_out")"
  else
    RH_CHECKS=$((RH_CHECKS + 1))
    if grep -q "^OK$" <<<"$browser_out" && grep -q "^Ran 1 test" <<<"$browser_out"; then
      rh_pass "the status view in a browser shows the real host's sections and its console's answer"
    else
      rh_fail "the status view in a browser; the test said:"
      sed 's/^/        | /' <<<"$browser_out" | tail -n 25
      sed 's/^/        | panel: /' "$RH_DIR/panelui.log" | tail -n 5
    fi
  fi
fi
