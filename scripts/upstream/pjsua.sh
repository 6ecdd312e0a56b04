#!/usr/bin/env bash
# Builds pjsua, pjproject's command-line SIP phone, from the same pjproject
# tarball the reference Asterisk bundles, into a cache directory outside the
# work tree, and prints the path of the binary.
#
#   RH_PJSUA="$(scripts/upstream/pjsua.sh)"
#   -> <cache>/pjsua-<sum>-<sig>/bin/pjsua
#
# Asterisk's bundled build cannot serve: it leaves out G.711, G.722,
# resampling and the applications.  This one keeps those, the null sound
# device (pjsua --null-audio with --play-file/--rec-file) and nothing else:
# no video, no sound card, no TLS, no other codec.
#
# Exit 0: built (or already built); 3: tarball absent (callers skip);
# anything else: the build failed (the tail of its log is on stderr).
# VESK_PJPROJECT_TARBALL, VESK_CACHE and VESK_JOBS override the defaults.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=cache.sh
. "$here/cache.sh"
tarball="${VESK_PJPROJECT_TARBALL:-$repo/../shared/upstream/pjproject-2.17.tar.bz2}"

CONFIGURE=(
  --disable-video --disable-sound --disable-ssl --disable-pjsua2 --disable-upnp
  --disable-speex-codec --disable-speex-aec --disable-gsm-codec --disable-ilbc-codec
  --disable-g7221-codec --disable-opencore-amr --disable-silk --disable-opus
  --disable-bcg729 --disable-lyra --disable-libsrtp --disable-libyuv
  --disable-libwebrtc --disable-sdl --disable-ffmpeg --disable-v4l2
  --disable-openh264 --disable-vpx
)
signature="recipe 1; configure: ${CONFIGURE[*]}; targets: lib pjsua"

up_open pjsua "$tarball" "$signature"
bin="$UP_DIR/bin/pjsua"
up_reuse "$bin" test -x "$bin"
up_lock
up_reuse "$bin" test -x "$bin"
up_fresh
echo "pjsua.sh: building pjsua in $UP_DIR (log: $UP_LOG)" >&2

jobs="${VESK_JOBS:-${JOBS:-2}}"
up_step "unpack" tar -xjf "$tarball" -C "$UP_DIR"
src="$(find "$UP_DIR" -mindepth 1 -maxdepth 1 -type d -name 'pjproject-*' | head -n1)"
[ -n "$src" ] || up_fail "unpack"
cd "$src"
up_step "configure" ./configure "${CONFIGURE[@]}"
# The libraries alone (not their test programs), then the one application.
up_step "libraries" make -j"$jobs" lib
up_step "pjsua" make -j"$jobs" -C pjsip-apps/build pjsua
mkdir -p "$UP_DIR/bin"
built_bin="$(find pjsip-apps/bin -maxdepth 1 -type f -name 'pjsua-*' | head -n1)"
[ -n "$built_bin" ] || up_fail "pjsua (no pjsip-apps/bin/pjsua-*)"
cp "$built_bin" "$bin"
cd "$UP_DIR"
rm -rf "$src"
up_finish
echo "$bin"
