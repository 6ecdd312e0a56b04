#!/usr/bin/env bash
# Checks a module's dynamic symbols against the Asterisk binary that will
# load it, before that Asterisk does:
#   - every symbol the module leaves undefined is exported by that binary or
#     by a library the module itself links (libopus, libcrypto, the C and
#     C++ runtimes), and none is looked up under a C++ (mangled) name the
#     host never exports;
#   - no symbol the module exports is also the host's: the module's own
#     calls to it would bind to the host's copy;
#   - the module exports its host handle.
#
#   tests/realhost/symbols.sh MODULE.so ASTERISK-BINARY
#
# Prints one line of counts, or what is wrong; exit 1 when anything is.
set -uo pipefail
module="$1"
host="$2"

defined() { nm -D --defined-only "$1" 2>/dev/null | awk '{ sub(/@.*/, "", $3); print $3 }'; }

host_syms="$(mktemp)"
lib_syms="$(mktemp)"
trap 'rm -f "$host_syms" "$lib_syms"' EXIT
defined "$host" | sort -u >"$host_syms"
ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
  while read -r lib; do defined "$lib"; done | sort -u >"$lib_syms"

# Undefined strong symbols; a version tag (@GLIBC_2.2.5) names a library
# that will provide it.
mapfile -t undefined < <(nm -D --undefined-only "$module" | awk '$1 == "U" { print $2 }' | sort -u)
from_host=0
missing=()
for s in "${undefined[@]}"; do
  name="${s%%@*}"
  if grep -qxF -- "$name" "$host_syms"; then
    from_host=$((from_host + 1))
  elif [ "$name" = "$s" ] && ! grep -qxF -- "$name" "$lib_syms"; then
    missing+=("$s")
  fi
done

mapfile -t exported < <(defined "$module" | sort -u)
clashes=()
for s in "${exported[@]}"; do
  if grep -qxF -- "$s" "$host_syms"; then clashes+=("$s"); fi
done

bad=0
if ((${#missing[@]})); then
  echo "symbols: $(basename "$module") needs what $(basename "$host") does not export:"
  for s in "${missing[@]}"; do
    case "$s" in _Z*) echo "    $s ($(c++filt "$s"), a C++ name)" ;; *) echo "    $s" ;; esac
  done
  bad=1
fi
if ((${#clashes[@]})); then
  echo "symbols: $(basename "$module") exports names the host has too:"
  printf '    %s\n' "${clashes[@]}"
  bad=1
fi
if ! printf '%s\n' "${exported[@]}" | grep -qxF __internal_chan_vesk_self; then
  echo "symbols: $(basename "$module") does not export __internal_chan_vesk_self"
  bad=1
fi
[ "$bad" -eq 0 ] || exit 1
echo "symbols: $from_host host symbols, all exported by $(basename "$host"); ${#exported[@]} exported, none the host's"
