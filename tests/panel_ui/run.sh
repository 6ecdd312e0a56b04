#!/usr/bin/env bash
# The web panel's browser tests: headless chromium (Debian's chromium and
# chromium-driver, driven by python3-selenium) against vesk-panel, vesk-node
# and vesk-parent from the build dir.
#
#   tests/panel_ui/run.sh [BUILD-DIR] [unittest args, e.g. test_panel_ui.PanelTests]
#
# Ends with "panel_ui: N ran, P passed, F failed, S skipped".  Exit status
# 0 when all ran passed, 1 on a failure or when nothing ran, 3 when chromium
# cannot start here (the caller reports that as skipped).
# VESK_KEEP_PANEL_UI=1 keeps the temp dirs with the programs' logs.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true
export VESK_BUILD_DIR="$(cd "$BUILD" && pwd)"
# Debian's python, where python3-selenium lives (not a pyenv or venv one).
PY=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the tree

"$PY" - "$HERE" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import unittest
try:
    import panel_stack
    panel_stack.start_browser().quit()
except unittest.SkipTest as e:
    print(f"panel_ui: {e}")
    sys.exit(3)
PY
rc=$?
if [ $rc -ne 0 ]; then
  [ $rc -ne 3 ] && echo "panel_ui: 0 ran, 0 passed, 1 failed, 0 skipped (the browser check broke)"
  exit $rc
fi

out="$(mktemp)"
(cd "$HERE" && "$PY" -m unittest -v "${@:-test_panel_ui}") 2>&1 | tee "$out"
ran="$(sed -nE 's/^Ran ([0-9]+) tests? in .*/\1/p' "$out" | tail -n1)"
last="$(grep -E '^(OK|FAILED)' "$out" | tail -n1)"
rm -f "$out"
ran="${ran:-0}"
num() { sed -nE "s/.*$1=([0-9]+).*/\1/p" <<<"$last"; }
failures="$(num failures)"; errors="$(num errors)"; skipped="$(num skipped)"
failed=$(( ${failures:-0} + ${errors:-0} ))
skipped=${skipped:-0}
if [ -z "$last" ] && [ "$ran" -gt 0 ]; then failed=$((failed + 1)); fi  # the runner itself broke
passed=$(( ran - failed - skipped ))
[ "$passed" -lt 0 ] && passed=0
echo "panel_ui: $ran ran, $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
