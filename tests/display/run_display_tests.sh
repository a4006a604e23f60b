#!/usr/bin/env bash
# Runs the display suite in its own X server: Xvfb with a compositing
# manager (xcompmgr) and a private session bus for the whole suite, then the skin's tests again
# without it (the shaped windows), then the window manager's pass; last, on
# a second X server with a screen twice as large, the scaled pass at
# GDK_SCALE=2. Exit code 77 (skipped) only when the X server cannot start.
set -uo pipefail
suite=$1 rig=$2

for tool in Xvfb xcompmgr xdotool tint2 xmessage dbus-run-session openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool: run scripts/install-deps" >&2
    exit 1
  fi
done

tmp=$(mktemp -d)
xvfb_pid= xcomp_pid=
cleanup() {
  [ -n "$xcomp_pid" ] && kill "$xcomp_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts Xvfb with a screen of the given size and points DISPLAY at it. The
# server picks a free display number and writes it to the pipe, unless
# DISPLAY_TESTS_DISPLAY names one (machines shared by several people).
start_x() {
  exec {fd}<> <(:)
  Xvfb ${DISPLAY_TESTS_DISPLAY:+":$DISPLAY_TESTS_DISPLAY"} -displayfd "$fd" -screen 0 "$1x24" \
    -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if ! read -r -t 15 -u "$fd" number; then
    echo "SKIP: the X server (Xvfb) cannot start:"
    cat "$tmp/xvfb.log"
    exit 77
  fi
  export DISPLAY=:$number
}
start_x 1600x900
# As root, and without GPU or compositing under Xvfb, WebKit needs these;
# the launcher itself never sets them.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LAUNCHER_RIG=$rig TINT2RC=$(dirname "$0")/tint2rc
export XFCE_PANEL_XML=$(dirname "$0")/xfce4-panel.xml
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
export XDG_RUNTIME_DIR=$tmp/run && mkdir -m 700 -p "$XDG_RUNTIME_DIR"

echo "== on $DISPLAY with a compositing manager"
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
xcomp_pid=$!
sleep 0.5
# A private session bus: the tray's StatusNotifierItem test registers its
# own watcher there; without one the tray is the XEmbed one.
dbus-run-session -- "$suite" --gtest_color=no --gtest_filter='-WindowManager.*:Scaled*'
status=$?

echo "== on $DISPLAY without a compositing manager"
kill "$xcomp_pid"; wait "$xcomp_pid" 2>/dev/null; xcomp_pid=
sleep 0.5
"$suite" --gtest_color=no --gtest_filter='Skin.*:Windows.AnOwned*'
[ $? -eq 0 ] || status=1

echo "== on $DISPLAY under openbox with a panel"
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
tint2 -c "$(dirname "$0")/tint2-taskbar.rc" >"$tmp/tint2.log" 2>&1 &
panel_pid=$!
sleep 1
LAUNCHER_UNDER_WM=1 "$suite" --gtest_color=no --gtest_filter='WindowManager.*'
[ $? -eq 0 ] || status=1
kill "$panel_pid" "$wm_pid" 2>/dev/null
wait "$panel_pid" "$wm_pid" 2>/dev/null

kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=
start_x 3200x1800
echo "== on $DISPLAY (3200x1800) at GDK_SCALE=2 with a compositing manager"
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
xcomp_pid=$!
sleep 0.5
GDK_SCALE=2 LAUNCHER_SCALED_PASS=1 "$suite" --gtest_color=no --gtest_filter='Scaled*'
[ $? -eq 0 ] || status=1
exit $status
