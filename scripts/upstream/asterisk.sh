#!/usr/bin/env bash
# Builds the real Asterisk from the upstream tarball beside the repository into
# a cache directory outside the work tree and prints its install prefix.
#
#   scripts/upstream/asterisk.sh            -> prints <cache>/asterisk-<sha12>/prefix
#
# Exit 0: built (or already built); 3: tarball absent (callers skip);
# anything else: the build failed (the tail of its log is on stderr).
#
# A finished build leaves a stamp file, written last; a later run that finds
# it costs seconds; a build made with another module list or other configure
# options is made again. VESK_ASTERISK_TARBALL and VESK_CACHE override the
# defaults.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
tarball="${VESK_ASTERISK_TARBALL:-$repo/../shared/upstream/asterisk-22.10.1.tar.xz}"
cache="${VESK_CACHE:-$HOME/.cache/chan_vesk}"

if [ ! -f "$tarball" ]; then
  echo "asterisk.sh: no Asterisk source tarball at $tarball; real-host tests skipped" >&2
  exit 3
fi

sum="$(sha256sum "$tarball" | cut -c1-12)"
root="$cache/asterisk-$sum"
prefix="$root/prefix"
stamp="$root/complete"
log="$root/build.log"

# Modules the real-host scenarios use; everything else stays out of the build.
# app_stack needs res_agi, app_mixmonitor func_periodic_hook.
MODULES=(
  app_dial app_echo app_playback app_milliwatt app_senddtmf app_verbose
  app_mixmonitor app_record app_stack res_agi func_periodic_hook
  pbx_config chan_bridge_media
  bridge_simple bridge_holding bridge_builtin_features
  codec_ulaw codec_alaw codec_resample
  format_wav format_pcm format_sln
  res_musiconhold res_clioriginate res_timing_timerfd
  func_channel func_callerid func_strings func_logic
)
CONFIGURE=(
  --without-pjproject-bundled --without-pjproject
  --without-libcurl --without-srtp --without-speex --without-speexdsp
  --without-gsm --without-ilbc --without-libjwt-bundled
  --disable-xmldoc
)
signature="modules: ${MODULES[*]}; configure: ${CONFIGURE[*]}"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$signature" ] &&
  [ -x "$prefix/sbin/asterisk" ] && [ -f "$prefix/include/asterisk.h" ]; then
  echo "$prefix"
  exit 0
fi

rm -rf "$root"
mkdir -p "$root"
: >"$log"
echo "asterisk.sh: building Asterisk from $(basename "$tarball") in $root (log: $log)" >&2

fail() {
  echo "asterisk.sh: $1 failed; last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}

step() {
  local what="$1"
  shift
  echo "== $what" >>"$log"
  "$@" >>"$log" 2>&1 || fail "$what"
}

jobs="${VESK_JOBS:-2}"
step "unpack" tar -xJf "$tarball" -C "$root"
src="$(find "$root" -mindepth 1 -maxdepth 1 -type d -name 'asterisk-*' | head -n1)"
[ -n "$src" ] || fail "unpack"
cd "$src"

step "configure" ./configure --prefix="$prefix" "${CONFIGURE[@]}"
step "menuselect" make menuselect.makeopts
enable_args=()
for m in "${MODULES[@]}"; do enable_args+=(--enable "$m"); done
step "module selection" menuselect/menuselect --disable-all "${enable_args[@]}" menuselect.makeopts
step "make" make -j"$jobs"
step "install" make install
step "install-headers" make install-headers

[ -x "$prefix/sbin/asterisk" ] || fail "install (no $prefix/sbin/asterisk)"
[ -f "$prefix/include/asterisk.h" ] || fail "install-headers (no $prefix/include/asterisk.h)"
echo "$signature" >"$stamp"
echo "$prefix"
