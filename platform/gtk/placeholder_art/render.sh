#!/bin/sh
# Placeholder pictures until the artwork lands: renders the SVGs here into
# the bundle's layout and writes the bundle's description.
set -eu
src=$1 out=$2
mkdir -p "$out/main" "$out/game" "$out/icon"
rsvg-convert -w 1191 -h 549 "$src/background.svg" -o "$out/Background.png"
for b in close minimize; do
  for s in "" _down _up; do rsvg-convert -w 27 -h 27 "$src/button.svg" -o "$out/main/$b$s.png"; done
done
for b in close minimize maximize tool; do
  for s in "" _down _up; do rsvg-convert -w 20 -h 20 "$src/button.svg" -o "$out/game/$b$s.png"; done
done
for s in "" _down _up; do rsvg-convert -w 62 -h 20 "$src/button.svg" -o "$out/game/hook$s.png"; done
rsvg-convert -w 24 -h 24 "$src/icon.svg" -o "$out/game/emblem.png"
rsvg-convert -w 1 -h 25 "$src/strip.svg" -o "$out/game/titlebar.png"
for n in 16 24 32 48 64 128 256; do rsvg-convert -w $n -h $n "$src/icon.svg" -o "$out/icon/$n.png"; done
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<gresources><gresource prefix="/launcher">'
  (cd "$out" && find . -name '*.png' | sed 's|^\./||' | sort | sed 's|.*|<file>&</file>|')
  echo '</gresource></gresources>'
} > "$out/launcher.gresource.xml"
