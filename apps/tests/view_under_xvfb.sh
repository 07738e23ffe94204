#!/usr/bin/env bash
# zelvik-view under Xvfb: starts it on the built-in terrain, takes a screenshot of the whole
# screen and checks that the window shows a lit, varied picture rather than a blank one.
# Usage: view_under_xvfb.sh ZELVIK_VIEW OUT.png
set -euo pipefail
view=$1
out=$2
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" --terrain-size 512x384 --window 1024x768 --colour table --quit-after 9 > "$2.log" 2>&1 &
  pid=$!
  sleep 6
  xwd -root -silent | convert xwd:- "$2"
  wait $pid
' _ "$view" "$out"
cat "$out.log"
# The window sits in the top-left corner without a window manager.
read -r mean deviation < <(convert "$out" -crop 1024x768+0+0 -colorspace Gray \
  -format "%[fx:mean] %[fx:standard_deviation]\n" info:)
echo "screenshot $out: mean $mean, deviation $deviation"
awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m > 0.12 && d > 0.06) }' || {
  echo "the viewer shows no lit picture" >&2
  exit 1
}
