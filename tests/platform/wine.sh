#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build tree, without a
# display and without Wine's debug output.
#   wine.sh PREFIX --init       creates the prefix afresh and starts its
#                               wineserver, kept running until --stop
#   wine.sh PREFIX --stop       stops the prefix's wineserver
#   wine.sh PREFIX PROGRAM ARGS runs a program
set -eu
export WINEPREFIX="$1"
shift
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
case "${1:-}" in
  --init)
    wineserver --kill 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
    test -d "$WINEPREFIX/drive_c/windows/system32"
    # One server (and its services) for every program the tests run: each
    # start then costs a process, not a server and its services. Started
    # with no terminal or pipe of ours, since the services it starts keep
    # the descriptors of the program that started them.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
  --stop)
    wineserver --kill 2>/dev/null || true
    ;;
  *)
    exec wine "$@"
    ;;
esac
