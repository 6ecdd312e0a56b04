#!/usr/bin/env bash
# The real-host phase for each supported Asterisk release: builds the
# release from its upstream tarball (scripts/upstream/asterisk.sh, cached),
# runs tests/realhost/run.sh against it, and ends with one line per release:
#
#   real host 22.10.1:     17 passed, 0 failed (0 skipped; 6 min 40 s)
#
#   scripts/realhost.sh [RELEASE...]   those releases (20, 22, 23 or full
#                                      numbers); default: all of them
#   scripts/realhost.sh --ci           what the test script runs: the
#                                      reference release built and run in
#                                      full; the others run when their build
#                                      is already in the cache, and are
#                                      skipped with one line otherwise
#
# The reference release always runs first: on the others the runner then
# also checks that the reference's module is refused with one line.  pjsua
# (for the reference's phone scenarios) is built once before it.  The exit
# status is non-zero when a release failed to build or a check failed.
# The stand-in build the scenarios take their tools from is
# VESK_STANDIN_BUILD (default build/, which must have been built).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
export JOBS="${JOBS:-2}"
upstream=scripts/upstream

ci=""
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
reference="$("$upstream/asterisk.sh" --reference)"
wanted=()
for r in $("$upstream/asterisk.sh" --list); do
  if [ $# -eq 0 ]; then wanted+=("$r"); continue; fi
  for w in "$@"; do
    if [ "$w" = "$r" ] || [ "$w" = "${r%%.*}" ]; then wanted+=("$r"); fi
  done
done
if [ ${#wanted[@]} -eq 0 ]; then
  echo "realhost.sh: no release among '$*'; known: $("$upstream/asterisk.sh" --list | xargs)" >&2
  exit 2
fi
# The reference first.
ordered=()
for r in "${wanted[@]}"; do [ "$r" = "$reference" ] && ordered+=("$r"); done
for r in "${wanted[@]}"; do [ "$r" != "$reference" ] && ordered+=("$r"); done

LINES=()
status=0
line() { # RELEASE TEXT
  LINES+=("$(printf '%-22s %s' "real host $1:" "$2")")
}
took() { # SINCE
  local t=$((SECONDS - $1))
  printf '%d min %02d s' $((t / 60)) $((t % 60))
}

if [ -x "$upstream/pjsua.sh" ] && printf '%s\n' "${ordered[@]}" | grep -qxF "$reference"; then
  t0=$SECONDS
  if VESK_PJSUA="${VESK_PJSUA:-$("$upstream/pjsua.sh")}"; then
    export VESK_PJSUA
    echo "pjsua: $VESK_PJSUA ($(took $t0))"
  else
    # 3: no tarball (its scenarios skip); anything else fails them.
    echo "pjsua: not built; scenarios with a SIP phone skip or fail"
    unset VESK_PJSUA
  fi
fi

for release in "${ordered[@]}"; do
  t0=$SECONDS
  echo "== real host: Asterisk $release"
  if [ -n "$ci" ] && [ "$release" != "$reference" ]; then
    prefix="$("$upstream/asterisk.sh" --cached "$release")"
  else
    prefix="$("$upstream/asterisk.sh" "$release")"
  fi
  rc=$?
  case $rc in
    0) echo "Asterisk $release: $prefix ($(took $t0))" ;;
    3) line "$release" "skipped (no Asterisk $release tarball in ../shared/upstream)"; continue ;;
    4) line "$release" "skipped (not built yet; scripts/realhost.sh ${release%%.*} builds it and runs all its scenarios)"; continue ;;
    *) line "$release" "0 passed, 1 failed (Asterisk $release does not build; $(took $t0))"; status=1; continue ;;
  esac
  out="$(mktemp)"
  tests/realhost/run.sh "$prefix" 2>&1 | tee "$out"
  summary="$(grep -E '^realhost: [0-9]+ ran, [0-9]+ passed, [0-9]+ failed$' "$out" | tail -n1)"
  skipped="$(grep -E '^realhost: [0-9]+ skipped$' "$out" | grep -Eo '[0-9]+' | tail -n1)"
  rm -f "$out"
  if [ -z "$summary" ]; then
    line "$release" "0 passed, 1 failed (the runner ended without a summary; $(took $t0))"
    status=1
    continue
  fi
  read -r passed failed < <(sed -E 's/^realhost: [0-9]+ ran, ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$summary")
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || status=1
  line "$release" "$passed passed, $failed failed (${skipped:-0} skipped; $(took $t0))"
done

echo
for l in "${LINES[@]}"; do echo "$l"; done
exit $status
