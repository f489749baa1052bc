# Wine environment for running the cross-built Windows programs.
#
# Source it, then call the functions:
#   . scripts/wine-env.sh
#   orvane_wine_start build/windows      # exports WINEPREFIX etc., starts wineserver
#   ctest --test-dir build/windows ...
#   orvane_wine_stop                     # wineserver -k, if orvane_wine_start started it
#
# Or run it: scripts/wine-env.sh start|stop BUILD_DIR
#
# Why: Wine's helper processes (services.exe, explorer.exe, ...) inherit the
# standard streams of the `wine` call that starts the server and keep them
# open. Anything that reads a test's output through a pipe (ctest, the
# gtest_discover_tests build step) then waits for them: tests take seconds
# each or hang to their time-out. So the server and its helpers are started
# once, persistent, with every standard stream on /dev/null, before the build
# and before ctest; later wine calls reuse them.
#
# Several scripts may share one prefix (ORVANE_WINEPREFIX): the first to
# start finds no server and starts it; the others find it running and use
# it. Each stop ends only a server its own start started, so no script
# pulls the server from under another's programs.
#
# Environment honoured:
#   ORVANE_WINEPREFIX   prefix folder (default BUILD_DIR/wineprefix)

# orvane_wine_env BUILD_DIR: export the variables only.
orvane_wine_env() {
  local build=${1:?usage: orvane_wine_env BUILD_DIR}
  mkdir -p "$build" || return 1
  build=$(cd "$build" && pwd) || return 1
  export WINEPREFIX=${ORVANE_WINEPREFIX:-$build/wineprefix}
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono / Gecko installers (not installed, and no one to answer their
  # dialogs); console programs need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml=d"
  # Console programs run headless: never try to reach an X display.
  unset DISPLAY WAYLAND_DISPLAY
}

# orvane_wine_start BUILD_DIR: env + persistent wineserver + prefix ready.
orvane_wine_start() {
  orvane_wine_env "$@" || return 1
  command -v wine >/dev/null 2>&1 || { echo "wine-env: wine not installed" >&2; return 1; }
  mkdir -p "$WINEPREFIX" || return 1
  # -p: persistent, stays until wineserver -k. It refuses (non-zero) when a
  # server of this prefix is already running: then that one is used, and
  # left to whoever started it.
  if wineserver -p </dev/null >/dev/null 2>&1; then
    ORVANE_WINE_STARTED=$WINEPREFIX
  else
    ORVANE_WINE_STARTED=
  fi
  # First call creates the prefix (wineboot, ~10 s) and starts the helpers;
  # all their standard streams go to /dev/null.
  if ! timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1; then
    echo "wine-env: 'wine cmd /c exit' failed in $WINEPREFIX" >&2
    return 1
  fi
}

# orvane_wine_stop: stop the server of $WINEPREFIX and all its processes,
# when orvane_wine_start started it in this shell; a server that was
# already running is left as it is.
orvane_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  [ "${ORVANE_WINE_STARTED:-}" = "$WINEPREFIX" ] || return 0
  ORVANE_WINE_STARTED=
  orvane_wine_kill
}

# orvane_wine_kill: stop the server of $WINEPREFIX and all its processes,
# whoever started it.
orvane_wine_kill() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  [ -d "$WINEPREFIX" ] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true
}

# Executed rather than sourced: scripts/wine-env.sh start|stop BUILD_DIR.
# Each call is a process of its own, so stop cannot know who started the
# server: it stops it, as asked.
if [ "${BASH_SOURCE[0]:-$0}" = "$0" ]; then
  set -eu
  case ${1:-} in
    start) orvane_wine_start "${2:?BUILD_DIR}" ;;
    stop)  orvane_wine_env "${2:?BUILD_DIR}"; orvane_wine_kill ;;
    *) echo "usage: $0 start|stop BUILD_DIR   (or source it)" >&2; exit 2 ;;
  esac
fi
