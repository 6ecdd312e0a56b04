# The real host as the real-host runner (run.sh) and the soak
# (scripts/soak.sh) start it.  Sourced; needs $root (the source tree).
#
#   rh_enter_private_network SCRIPT ARGS...   re-runs SCRIPT in a network
#                                       namespace of its own (see below)
#   build_module BUILD-DIR PREFIX       chan_vesk.so against PREFIX's headers
#   write_config DIR                    a fresh Asterisk configuration there
#                                       (needs $prefix and $module)
#   start_asterisk DIR, stop_asterisk DIR, ast_running DIR

rh_enter_private_network() { # SCRIPT ARGS...
  # Reflectors cannot be told which address to listen on, so the runner moves
  # itself, and every Asterisk, parent and satellite it starts, into a network
  # namespace of its own where loopback is the only interface: as root with
  # unshare --net, otherwise inside a user namespace.  Where neither is
  # allowed, scenarios that start a parent are skipped.
  if [ -z "${VESK_RH_NETNS:-}" ]; then
    for how in "unshare --net" "unshare --user --map-root-user --net"; do
      if $how true 2>/dev/null; then
        # shellcheck disable=SC2086
        exec $how -- env VESK_RH_NETNS=private bash "$@"
      fi
    done
    VESK_RH_NETNS="none (unshare --net is refused, as root and in a user namespace)"
  elif [ "$VESK_RH_NETNS" = private ] && ! ip link set lo up 2>/dev/null; then
    VESK_RH_NETNS="none (loopback cannot be brought up in the private network)"
  fi
  export VESK_RH_NETNS
}

# build_module BUILD-DIR PREFIX: configures and builds chan_vesk.so there,
# its output in BUILD-DIR/realhost-build.log.
build_module() {
  mkdir -p "$1"
  { cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_HOST_INCLUDE="$2/include" \
      -DVESK_WERROR=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DVESK_FUZZ=OFF &&
    cmake --build "$1" -j"${JOBS:-2}" --target chan_vesk; } >"$1/realhost-build.log" 2>&1
}

# --- an Asterisk of its own, in a temporary directory ----------------------
write_config() { # dir
  local d="$1"
  mkdir -p "$d/etc" "$d/modules" "$d/log" "$d/run" "$d/lib" "$d/spool" "$d/cache" "$d/keys" "$d/agi"
  ln -s "$prefix"/lib/asterisk/modules/*.so "$d/modules/"
  ln -s "$module" "$d/modules/chan_vesk.so"
  cat >"$d/etc/asterisk.conf" <<CONF
[directories]
astetcdir => $d/etc
astmoddir => $d/modules
astvarlibdir => $d/lib
astdbdir => $d/lib
astkeydir => $d/keys
astdatadir => $prefix/var/lib/asterisk
astagidir => $d/agi
astspooldir => $d/spool
astrundir => $d/run
astlogdir => $d/log
astsbindir => $prefix/sbin
astcachedir => $d/cache

[options]
verbose = 3
debug = 0
nofork = no
CONF
  cat >"$d/etc/modules.conf" <<'CONF'
[modules]
autoload = yes
noload = chan_vesk.so
CONF
  cat >"$d/etc/logger.conf" <<'CONF'
[general]
dateformat = %F %T.%3q

[logfiles]
full => notice,warning,error,verbose,dtmf
CONF
  # The manager and the HTTP server stay off; a scenario that needs them
  # brings its own file with bindaddr = 127.0.0.1.
  printf '[general]\nenabled = no\n' >"$d/etc/manager.conf"
  printf '[general]\nenabled = no\n' >"$d/etc/http.conf"
  printf '[general]\n' >"$d/etc/vesk.conf"
  printf '[general]\nstatic = yes\nwriteprotect = yes\n\n[default]\n' >"$d/etc/extensions.conf"
  printf '[general]\n' >"$d/etc/musiconhold.conf"
  # Where this release has them, the phone and radio-link drivers load
  # with nothing to serve and listen on loopback only; a scenario that uses
  # them brings its own pjsip.conf, iax.conf or rtp.conf.
  printf '[general]\nbindaddr = 127.0.0.1\n' >"$d/etc/iax.conf"
  printf '; no transport, no endpoint\n' >"$d/etc/pjsip.conf"
}

ast_running() { # dir
  local pid
  pid="$(cat "$1/run/asterisk.pid" 2>/dev/null)" || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

start_asterisk() { # dir
  local d="$1" i
  "$prefix/sbin/asterisk" -C "$d/etc/asterisk.conf" -n >"$d/log/daemon.out" 2>&1 || return 1
  for ((i = 0; i < 300; i++)); do
    if "$prefix/sbin/asterisk" -C "$d/etc/asterisk.conf" -rx "core waitfullybooted" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

stop_asterisk() { # dir
  local d="$1" i pid
  pid="$(cat "$d/run/asterisk.pid" 2>/dev/null)"
  "$prefix/sbin/asterisk" -C "$d/etc/asterisk.conf" -rx "core stop now" >/dev/null 2>&1
  for ((i = 0; i < 150; i++)); do
    ast_running "$d" || return 0
    sleep 0.2
  done
  echo "    Asterisk did not stop; ending process $pid"
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  return 1
}

