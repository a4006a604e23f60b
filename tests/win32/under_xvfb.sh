#!/usr/bin/env bash
# Runs a Windows program under wine64 on a display of its own: a private
# Xvfb on a free display number, ended with the program.
set -euo pipefail
source "$(dirname "$0")/../../scripts/wine-env"
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$WINE" "$@"
