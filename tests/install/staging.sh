#!/usr/bin/env bash
# Installs a build into a staging root (DESTDIR), as a packager would, and
# checks the tree it produces.
#
#   tests/install/staging.sh BUILD-DIR
#
# A stand-in build (the default): a whole install puts the panel in place and
# then refuses the module with its message (non-zero exit); "--component
# panel" installs the same tree and succeeds; "--component module" installs
# nothing.  A build against real host headers (-DVESK_HOST_INCLUDE): the
# module, its sample vesk.conf and the panel install, and the module's
# dynamic section names no library of the stand-in.
#
# Prints each tree (one "staging:   <path>" line per file), one line per
# check, and "staging: N checks, N failed"; exits 0 when every check passed.
set -uo pipefail

build="$(cd "${1:?usage: staging.sh BUILD-DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

checks=0 failed=0
pass() { checks=$((checks + 1)); echo "staging: ok   $1"; }
fail() { checks=$((checks + 1)); failed=$((failed + 1)); echo "staging: FAIL $1"; }
check() { # DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix="$(cache CMAKE_INSTALL_PREFIX)"
full() { case "$1" in /*) echo "$1" ;; *) echo "$prefix/$1" ;; esac; }
bindir="$(full "$(cache CMAKE_INSTALL_BINDIR)")"
datadir="$(cache CMAKE_INSTALL_DATADIR)"
datadir="$(full "${datadir:-$(cache CMAKE_INSTALL_DATAROOTDIR)}")"
confdir="$(cache VESK_CONFIG_DIR)"
moddir="$(cache VESK_MODULE_DIR)"
unitdir="$(cache VESK_SYSTEMD_UNIT_DIR)"
real_host="$(cache VESK_HOST_INCLUDE)"

# What the panel component installs, whatever the build.
panel_tree() {
  echo "$bindir/vesk-panel"
  for f in "$root"/programs/vesk-panel/www/*; do echo "$datadir/vesk-panel/www/$(basename "$f")"; done
  echo "$confdir/vesk-panel.conf.sample"
  echo "$unitdir/vesk-panel.service"
}
module_tree() {
  echo "$moddir/chan_vesk.so"
  echo "$confdir/vesk.conf.sample"
}

stage="$(mktemp -d /tmp/vesk-staging.XXXXXX)"
trap 'rm -rf "$stage"' EXIT

# install NAME [cmake --install args...]: installs into a fresh root
# $stage/NAME; the exit status is in $rc, the output in $out.
install_into() {
  local name="$1"
  shift
  mkdir -p "$stage/$name"
  out="$(DESTDIR="$stage/$name" cmake --install "$build" "$@" 2>&1)"
  rc=$?
}
# The files (and links) under a staging root, as absolute install paths.
tree_of() {
  (cd "$stage/$1" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort)
}
show_tree() {
  echo "staging: tree of cmake --install $2:"
  tree_of "$1" | sed 's/^/staging:   /'
}
same_tree() { # NAME EXPECTED-LIST
  diff <(tree_of "$1") <(sort <<<"$2") >"$stage/$1.diff"
}

unit="$unitdir/vesk-panel.service"
unit_checks() { # NAME
  local f="$stage/$1$unit"
  check "the unit runs vesk-panel with the configuration in $confdir" \
    grep -qx "ExecStart=$bindir/vesk-panel -c $confdir/vesk-panel.conf" "$f"
  check "the unit runs it as an unprivileged user ($(sed -n 's/^User=//p' "$f"))" \
    bash -c "grep -q '^User=.' '$f' && ! grep -Eq '^User=(root|0)$' '$f'"
  check "the unit may write the configuration directory only" \
    bash -c "grep -qx 'ProtectSystem=strict' '$f' && grep -qx 'ReadWritePaths=$confdir' '$f'"
  check "the unit keeps no capabilities and gains no privileges" \
    bash -c "grep -qx 'CapabilityBoundingSet=' '$f' && grep -qx 'NoNewPrivileges=yes' '$f'"
}

if [ -z "$real_host" ]; then
  echo "staging: $build is a stand-in build"
  install_into whole
  show_tree whole "(everything)"
  check "a whole install of a stand-in build fails" test "$rc" -ne 0
  check "and says why and how to build against Asterisk" \
    bash -c 'grep -q "chan_vesk.so is not installed: this build runs it in the stand-in host" <<<"$1" &&
      grep -q -- "-DVESK_HOST_INCLUDE=" <<<"$1"' _ "$out"
  check "it has installed the panel and nothing else" same_tree whole "$(panel_tree)"
  check "no chan_vesk.so anywhere in the tree" bash -c '! grep -q chan_vesk <<<"$1"' _ "$(tree_of whole)"

  install_into panel --component panel
  check "--component panel succeeds ($rc)" test "$rc" -eq 0
  check "--component panel installs the panel's tree" same_tree panel "$(panel_tree)"
  unit_checks panel

  install_into module --component module
  check "--component module fails" test "$rc" -ne 0
  check "--component module installs nothing" test -z "$(tree_of module)"
else
  echo "staging: $build is built against $real_host"
  install_into whole
  show_tree whole "(everything)"
  check "a whole install succeeds ($rc)" test "$rc" -eq 0
  check "it installs the module, its sample and the panel" same_tree whole "$(printf '%s\n%s' "$(module_tree)" "$(panel_tree)")"
  needed="$(readelf -d "$stage/whole$moddir/chan_vesk.so" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  echo "staging: chan_vesk.so needs: $(echo $needed)"
  check "the installed module needs no library of the stand-in" \
    bash -c '[ -n "$1" ] && ! grep -q vesk_host <<<"$1"' _ "$needed"
  unit_checks whole
fi
if [ "$failed" -ne 0 ]; then
  for d in "$stage"/*.diff; do
    [ -s "$d" ] && { echo "staging: $(basename "$d" .diff): < installed, > expected"; sed 's/^/staging:   /' "$d"; }
  done
  echo "staging: the last install said:"
  sed 's/^/staging:   /' <<<"$out"
fi
echo "staging: $checks checks, $failed failed"
[ "$failed" -eq 0 ]
