#!/usr/bin/env bash
# Runs a command on a display of its own: a private Xvfb whose free display
# number the server picks itself (-displayfd, so runs started together never
# race for one), ended and waited for when the command ends.
# Usage: under_xvfb.sh [--screen WxH] [--wine] command [args...]
# (--wine: a Windows program, run by wine64 in the project's prefix).
set -uo pipefail
screen=1600x1000
if [ "${1:-}" = --screen ]; then screen=$2; shift 2; fi
if [ "${1:-}" = --wine ]; then
  shift
  source "$(dirname "$0")/../../scripts/wine-env"
  set -- "$WINE" "$@"
fi

log=$(mktemp)
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 "${screen}x24" -nolisten tcp >"$log" 2>&1 &
xvfb_pid=$!
stop() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -f "$log"
}
trap stop EXIT
if ! read -r -t 30 -u "$fd" number; then
  echo "the X server (Xvfb) did not start:" >&2
  cat "$log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
status=$?
[ "$status" -eq 0 ] || echo "under_xvfb: '$1' ended with status $status on :$number" >&2
exit "$status"
