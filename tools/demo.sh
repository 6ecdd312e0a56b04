#!/usr/bin/env bash
# The main job: installs what is missing, builds the module and the
# stand-in host, and runs the module in the host on the embedded default
# (an empty configuration directory, so no standing links are opened).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target chan_vesk vesk-standin

CONF="$(mktemp -d)"
trap 'rm -rf "$CONF"' EXIT
build/tools/vesk-standin -c "$CONF" -v 3 build/modules/chan_vesk.so "vesk show" "vesk status" "$@"
