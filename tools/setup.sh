#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and demo need.
# Safe to run again: packages already present are left alone.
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
  svxreflector
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
