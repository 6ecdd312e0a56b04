# Helpers for real-host scenarios.  Sourced by run.sh; a scenario's run.sh
# sees them with Asterisk already started and chan_vesk.so loaded.
#
#   ast_cli "cmd"                       console command; prints its output
#   expect_output "cmd" REGEX [what]    the command's output matches REGEX
#   expect_no_output "cmd" REGEX [what] ... and does not match
#   wait_output "cmd" REGEX [seconds]   repeats the command until it matches
#   expect_log REGEX [what]             the Asterisk log matches REGEX
#   expect_no_log REGEX [what]          ... and does not
#   wait_log REGEX [seconds]            waits until the log matches
#
# A failed check prints one line and is counted; the scenario fails when any
# check failed.  Regexes are extended (grep -E).
#
# Set by the runner: RH_PREFIX (Asterisk install), RH_DIR (this scenario's
# temporary directory: etc/, log/, run/ ...), RH_SCENARIO (its source
# folder), RH_LOG (the full log file).

RH_CHECKS=0
RH_FAILED=0

rh_fail() {
  RH_FAILED=$((RH_FAILED + 1))
  echo "    FAIL: $*"
}

rh_pass() {
  if [ -n "${RH_VERBOSE:-}" ]; then echo "    ok: $*"; fi
}

ast_cli() {
  "$RH_PREFIX/sbin/asterisk" -C "$RH_DIR/etc/asterisk.conf" -rx "$1" 2>&1
}

expect_output() {
  local cmd="$1" re="$2" what="${3:-"'$1' answers /$2/"}" out
  RH_CHECKS=$((RH_CHECKS + 1))
  out="$(ast_cli "$cmd")"
  if grep -Eq -- "$re" <<<"$out"; then
    rh_pass "$what"
  else
    rh_fail "$what; it said:"
    sed 's/^/        | /' <<<"$out" | head -n 20
  fi
}

expect_no_output() {
  local cmd="$1" re="$2" what="${3:-"'$1' does not answer /$2/"}" out
  RH_CHECKS=$((RH_CHECKS + 1))
  out="$(ast_cli "$cmd")"
  if grep -Eq -- "$re" <<<"$out"; then
    rh_fail "$what; it said:"
    grep -E -- "$re" <<<"$out" | sed 's/^/        | /' | head -n 10
  else
    rh_pass "$what"
  fi
}

wait_output() {
  local cmd="$1" re="$2" secs="${3:-30}" i
  RH_CHECKS=$((RH_CHECKS + 1))
  for ((i = 0; i < secs * 5; i++)); do
    if ast_cli "$cmd" | grep -Eq -- "$re"; then
      rh_pass "'$cmd' came to /$re/"
      return 0
    fi
    sleep 0.2
  done
  rh_fail "'$cmd' did not come to /$re/ within ${secs}s"
  return 1
}

expect_log() {
  local re="$1" what="${2:-"log has /$1/"}"
  RH_CHECKS=$((RH_CHECKS + 1))
  if grep -Eq -- "$re" "$RH_LOG"; then rh_pass "$what"; else rh_fail "$what"; fi
}

expect_no_log() {
  local re="$1" what="${2:-"log has no /$1/"}"
  RH_CHECKS=$((RH_CHECKS + 1))
  if grep -Eq -- "$re" "$RH_LOG"; then
    rh_fail "$what:"
    grep -E -- "$re" "$RH_LOG" | sed 's/^/        | /' | head -n 10
  else
    rh_pass "$what"
  fi
}

wait_log() {
  local re="$1" secs="${2:-30}" i
  RH_CHECKS=$((RH_CHECKS + 1))
  for ((i = 0; i < secs * 5; i++)); do
    if grep -Eq -- "$re" "$RH_LOG"; then
      rh_pass "log came to /$re/"
      return 0
    fi
    sleep 0.2
  done
  rh_fail "log did not come to /$re/ within ${secs}s"
  return 1
}
