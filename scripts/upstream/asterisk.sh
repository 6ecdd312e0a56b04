#!/usr/bin/env bash
# Builds one release of the real Asterisk from its upstream tarball beside
# the repository into a cache directory outside the work tree and prints its
# install prefix.
#
#   scripts/upstream/asterisk.sh [RELEASE]  -> <cache>/asterisk-<release>-<sum>-<sig>/prefix
#   scripts/upstream/asterisk.sh --cached RELEASE -> its prefix when built, else exit 4
#   scripts/upstream/asterisk.sh --list     -> the releases, one a line
#   scripts/upstream/asterisk.sh --reference -> the reference release
#
# RELEASE is 20, 22 or 23, or the full number (22.10.1); the default is the
# reference release.  The reference gets everything its scenarios use:
# chan_pjsip with what a digest-authenticated endpoint needs (bundled
# pjproject from the shared tarball; nothing is downloaded), RTP, G.722,
# IAX2 and chan_rtp.  The others get only what their scenarios use, without
# PJSIP.  Without the pjproject tarball the reference is built without PJSIP,
# and the scenarios that need it skip.
#
# Exit 0: built (or already built); 3: tarball absent (callers skip);
# anything else: the build failed (the tail of its log is on stderr).
# A finished build costs seconds the next time; two runs of the same build
# wait for each other (see cache.sh).  VESK_ASTERISK_TARBALL (one release's
# tarball), VESK_PJPROJECT_TARBALL, VESK_CACHE and VESK_JOBS override the
# defaults.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
upstream="$repo/../shared/upstream"
# shellcheck source=cache.sh
. "$here/cache.sh"

RELEASES=(20.20.1 22.10.1 23.4.1)
REFERENCE=22.10.1

cached_only=""
case "${1:-}" in
  --list) printf '%s\n' "${RELEASES[@]}"; exit 0 ;;
  --reference) echo "$REFERENCE"; exit 0 ;;
  --cached) cached_only=1; shift ;;
esac
release=""
for r in "${RELEASES[@]}"; do
  if [ "${1:-$REFERENCE}" = "$r" ] || [ "${1:-}" = "${r%%.*}" ]; then release="$r"; fi
done
if [ -z "$release" ]; then
  echo "asterisk.sh: no release '${1:-}'; known: ${RELEASES[*]}" >&2
  exit 2
fi
tarball="${VESK_ASTERISK_TARBALL:-$upstream/asterisk-$release.tar.xz}"
pjproject="${VESK_PJPROJECT_TARBALL:-$upstream/pjproject-2.17.tar.bz2}"

# Modules every release's scenarios use; everything else stays out of the
# build.  app_stack needs res_agi, app_mixmonitor func_periodic_hook.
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
  --without-libcurl --without-srtp --without-speex --without-speexdsp
  --without-gsm --without-ilbc --without-libjwt-bundled
  --disable-xmldoc
)
# What SIP phones and radio links need, in the reference only: chan_pjsip
# and the res_pjsip modules of a registering, digest-authenticated endpoint
# (and of a peer identified by address, as SIPp is), RTP with RFC 4733
# digits, G.722, IAX2, and chan_rtp (which refuses to load without
# res_rtp_multicast).  Modules another one merely "uses" are not pulled in
# by menuselect, yet without the optional API they are required at load:
# res_geolocation and res_statsd by res_pjsip, res_crypto by chan_iax2.
PHONE_MODULES=(
  chan_pjsip res_pjsip res_pjsip_session res_pjsip_pubsub res_pjproject
  res_sorcery_config res_sorcery_memory res_sorcery_astdb
  res_geolocation res_statsd res_crypto
  res_pjsip_registrar res_pjsip_authenticator_digest
  res_pjsip_outbound_authenticator_digest
  res_pjsip_endpoint_identifier_user res_pjsip_endpoint_identifier_ip
  res_pjsip_sdp_rtp res_pjsip_caller_id res_pjsip_dtmf_info res_pjsip_nat
  res_pjsip_acl res_pjsip_logger
  res_rtp_asterisk codec_g722 chan_iax2 chan_rtp res_rtp_multicast
)
# 20 still has res_monitor, which bridge_builtin_features "uses" there.
case "$release" in 20.*) MODULES+=(res_monitor) ;; esac
externals=""
if [ "$release" = "$REFERENCE" ] && [ -f "$pjproject" ]; then
  MODULES+=("${PHONE_MODULES[@]}")
  externals="$(sha256sum "$pjproject" | cut -c1-12)"
  CONFIGURE+=(--with-pjproject-bundled)
else
  CONFIGURE+=(--without-pjproject-bundled --without-pjproject)
  [ "$release" = "$REFERENCE" ] && echo "asterisk.sh: no $pjproject; building $release without PJSIP" >&2
fi
# The recipe's revision: bump it when the steps below change what is built.
signature="recipe 2; modules: ${MODULES[*]}; configure: ${CONFIGURE[*]}; pjproject: ${externals:-none}"

up_open "asterisk-$release" "$tarball" "$signature"
prefix="$UP_DIR/prefix"
installed() { [ -x "$prefix/sbin/asterisk" ] && [ -f "$prefix/include/asterisk.h" ]; }
up_reuse "$prefix" installed
[ -n "$cached_only" ] && exit 4
up_lock
up_reuse "$prefix" installed
up_fresh
echo "asterisk.sh: building Asterisk $release in $UP_DIR (log: $UP_LOG)" >&2

jobs="${VESK_JOBS:-${JOBS:-2}}"
up_step "unpack" tar -xJf "$tarball" -C "$UP_DIR"
src="$(find "$UP_DIR" -mindepth 1 -maxdepth 1 -type d -name 'asterisk-*' | head -n1)"
[ -n "$src" ] || up_fail "unpack"
cd "$src"

if [ -n "$externals" ]; then
  # The bundled build verifies the tarball against its own checksum and
  # looks for it here instead of downloading it.
  mkdir -p "$UP_DIR/externals"
  ln -s "$pjproject" "$UP_DIR/externals/$(basename "$pjproject")"
  CONFIGURE+=(--with-externals-cache="$UP_DIR/externals")
fi
up_step "configure" ./configure --prefix="$prefix" "${CONFIGURE[@]}"
up_step "menuselect" make menuselect.makeopts
enable_args=()
for m in "${MODULES[@]}"; do enable_args+=(--enable "$m"); done
up_step "module selection" menuselect/menuselect --disable-all "${enable_args[@]}" menuselect.makeopts
up_step "make" make -j"$jobs"
# The install writes asterisk.pc (its release, read when a module is built
# against this install) only where the directory already exists.
mkdir -p "$prefix/lib/pkgconfig"
up_step "install" make install
up_step "install-headers" make install-headers
[ -x "$prefix/sbin/asterisk" ] || up_fail "install (no $prefix/sbin/asterisk)"
[ -f "$prefix/include/asterisk.h" ] || up_fail "install-headers (no $prefix/include/asterisk.h)"
missing=()
for m in "${MODULES[@]}"; do
  [ -f "$prefix/lib/asterisk/modules/$m.so" ] || missing+=("$m")
done
((${#missing[@]} == 0)) || up_fail "module selection (not built: ${missing[*]})"
# The unpacked source is not needed once installed.
rm -rf "$src"
up_finish
echo "$prefix"
