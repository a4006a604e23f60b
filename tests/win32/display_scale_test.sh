#!/usr/bin/env bash
# Runs the backend's scale tests at 144 and 192 ppi. Wine takes the display's
# DPI from the registry, so they run on a copy of the project's prefix, which
# stays as it is, and on a screen large enough for the launcher at 2x.
set -euo pipefail
tests_exe=$1
here=$(dirname "$0")
source "$here/../../scripts/wine-env"
wineserver=/usr/lib/wine/wineserver
copy=$(mktemp -d "${TMPDIR:-/tmp}/wine-dpi.XXXXXX")
stop() {
  # Only the server of the copied prefix, started by this run.
  WINEPREFIX="$copy/prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$copy"
}
trap stop EXIT
cp -a "$WINEPREFIX" "$copy/prefix"
export WINEPREFIX="$copy/prefix"
for dpi in 144 192; do
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null
  "$WINE" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null
  # The registry tool's session has no display: the tests start their own.
  "$wineserver" -w
  echo "== $dpi ppi"
  LAUNCHER_TEST_DPI=$dpi "$here/under_xvfb.sh" --screen 3200x1800 --wine \
    "$tests_exe" --gtest_filter='Win32Scale.*'
  # The session's desktop process outlives the tests; the next pass starts
  # on a prefix nobody is using.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
done
