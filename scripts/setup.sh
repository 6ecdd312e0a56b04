#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and demo need.
# Safe to run again: packages already present are left alone.
#
# It starts no service: Debian's svxreflector (a test peer) is unpacked into
# the cache instead of installed, because its package enables a reflector
# service listening on every interface.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  # the real Asterisk built from ../shared/upstream for the real-host phase
  libedit-dev libjansson-dev libxml2-dev uuid-dev libsqlite3-dev
  libxslt1-dev libncurses-dev bzip2 patch xz-utils
  clang libclang-rt-14-dev
  libopus-dev libssl-dev
  ladspa-sdk swh-plugins cmt tap-plugins
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  valgrind python3 nlohmann-json3-dev
  # the web panel's browser tests (headless chromium driven by selenium)
  chromium chromium-driver python3-selenium
  # the libraries of Debian's svxreflector (unpacked below, not installed)
  libasyncaudio1.6 libasynccore1.6 libasynccpp1.6 libgcrypt20 libpopt0 libsigc++-2.0-0v5
  # building the real parent from upstream source (scripts/upstream/reflector.sh)
  libsigc++-2.0-dev libpopt-dev libjsoncpp-dev libgsm1-dev
  # vesk-node (console, sound files) and the demo (speech, plot)
  libedit-dev libsndfile1-dev libsamplerate0-dev espeak-ng sox gnuplot-nox
  # vesk-panel (the web panel's server)
  libcpp-httplib-dev
  # real-host scenarios: a private network (unshare, ip) with small TCP buffers
  # (sysctl); flock keeps two runs from building the same upstream program at once
  util-linux iproute2 procps
  # SIP callers in real-host scenarios and soak runs (SIPp); pjsua is built
  # from ../shared/upstream by scripts/upstream/pjsua.sh
  sip-tester
)

CACHE="${VESK_CACHE:-$HOME/.cache/chan_vesk}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt run instead of failing on its lock.
APT=(apt-get -o DPkg::Lock::Timeout=600)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  $SUDO "${APT[@]}" update -q
  $SUDO "${APT[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's svxreflector into $CACHE/svxreflector-debian (the interop tests
# look there, or at VESK_DEBIAN_REFLECTOR), once per package version.
unpack_debian_reflector() {
  local dest="$CACHE/svxreflector-debian" version tmp
  candidate() { apt-cache policy svxreflector 2>/dev/null | awk '/Candidate:/ { print $2 }'; }
  version="$(candidate)"
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    $SUDO "${APT[@]}" update -q >/dev/null || true
    version="$(candidate)"
  fi
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "setup: apt offers no svxreflector; its interop tests will skip" >&2
    return 0
  fi
  if [ -x "$dest/usr/bin/svxreflector" ] && [ "$(cat "$dest/.version" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  echo "setup: unpacking svxreflector $version into $dest (not installed, no service)"
  tmp="$(mktemp -d)"
  mkdir -p "$CACHE"
  rm -rf "$dest.new"
  if (cd "$tmp" && apt-get -q -o APT::Sandbox::User="$(id -un)" download "svxreflector=$version" >/dev/null) &&
    dpkg-deb -x "$tmp"/svxreflector_*.deb "$dest.new"; then
    echo "$version" >"$dest.new/.version"
    rm -rf "$dest"
    mv "$dest.new" "$dest"
  else
    echo "setup: could not fetch or unpack svxreflector; its interop tests will skip" >&2
    rm -rf "$dest.new"
  fi
  rm -rf "$tmp"
}

# An earlier version of this script installed the package, which enabled its
# service.  Stop and disable that service, unless its owner has configured
# the reflector (then it is theirs and is left alone).
disable_leftover_reflector_service() {
  dpkg-query -W -f='${Status}' svxreflector 2>/dev/null | grep -q "install ok installed" || return 0
  local conf=/etc/svxlink/svxreflector.conf shipped
  shipped="$(dpkg-query -W -f='${Conffiles}\n' svxreflector | awk -v f="$conf" '$1 == f { print $2 }')"
  if [ -n "$shipped" ] && [ -f "$conf" ] && [ "$(md5sum <"$conf" | cut -d' ' -f1)" != "$shipped" ]; then
    echo "setup: svxreflector is installed and configured here; its service is left as it is" >&2
    return 0
  fi
  if command -v systemctl >/dev/null; then
    if [ -d /run/systemd/system ] && systemctl is-active -q svxreflector.service; then
      echo "setup: stopping the svxreflector service an earlier set-up installed"
      $SUDO systemctl stop svxreflector.service || echo "setup: could not stop svxreflector.service" >&2
    fi
    if systemctl is-enabled -q svxreflector.service 2>/dev/null; then
      echo "setup: disabling the svxreflector service an earlier set-up installed"
      $SUDO systemctl disable -q svxreflector.service || echo "setup: could not disable svxreflector.service" >&2
    fi
  fi
  # Booted without systemd: the init script's daemon and its start links.
  if [ ! -d /run/systemd/system ] && [ -x /etc/init.d/svxreflector ]; then
    if [ -s /run/svxreflector.pid ] && kill -0 "$(cat /run/svxreflector.pid)" 2>/dev/null; then
      $SUDO /etc/init.d/svxreflector stop >/dev/null || echo "setup: could not stop svxreflector" >&2
    fi
    if ls /etc/rc[2-5].d/S[0-9][0-9]svxreflector >/dev/null 2>&1; then
      $SUDO update-rc.d svxreflector disable >/dev/null 2>&1 || echo "setup: could not disable svxreflector" >&2
    fi
  fi
}

unpack_debian_reflector
disable_leftover_reflector_service
