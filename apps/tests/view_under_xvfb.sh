#!/usr/bin/env bash
# zelvik-view under Xvfb: starts it on the built-in terrain, takes screenshots of the whole
# screen and checks that the window shows a lit, varied picture rather than a blank one,
# that key 4 turns the surface into tile outlines and that key q ends the program cleanly.
# Usage: view_under_xvfb.sh ZELVIK_VIEW OUT.png
set -euo pipefail
view=$1
out=$2
# libxkbcommon-x11 (under Qt's start-up) strndup()s key names that are not NUL-terminated,
# which is valid but trips AddressSanitizer's strict string checks.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0"
if [[ "${LSAN_OPTIONS:-}" =~ suppressions=([^:]*) ]]; then
  suppressions=$(mktemp)
  trap 'rm -f "$suppressions"' EXIT
  cat "${BASH_REMATCH[1]}" "$(dirname "$0")/viewer-lsan.supp" > "$suppressions"
  export LSAN_OPTIONS="${LSAN_OPTIONS/${BASH_REMATCH[0]}/suppressions=$suppressions}"
fi
# A bad input is an error with a message, display or not.
set +e
message=$("$view" /nonexistent/cloud.ply 2>&1)
status=$?
set -e
if [ "$status" -ne 1 ] || [[ "$message" != *"cannot open /nonexistent/cloud.ply"* ]]; then
  echo "a missing input gave status $status and: $message" >&2
  exit 1
fi
# The viewer meets its budgets unless told otherwise (its help shows the default it runs with).
if ! "$view" --help | grep "is given, and by default)" > /dev/null; then
  echo "budget sub-sampling is not on by default in the viewer" >&2
  exit 1
fi
# No display, or one that cannot be reached: a message and status 1, not Qt's abort.
for display in "" ":987"; do
  set +e
  if [ -z "$display" ]; then
    message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$view" --terrain-size 64x48 2>&1)
  else
    message=$(env -u QT_QPA_PLATFORM DISPLAY="$display" "$view" --terrain-size 64x48 2>&1)
  fi
  status=$?
  set -e
  if [ "$status" -ne 1 ] || [[ "$message" != *"zelvik-view: no display"* ]]; then
    echo "DISPLAY \"$display\" gave status $status and: $message" >&2
    exit 1
  fi
done

# The picture is taken once the window shows a lit, varied image (the first paints can be
# tiny or blank), at most after a minute; then key 4 is pressed and a second one taken.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" --terrain-size 512x384 --window 1024x768 --colour table --quit-after 90 > "$2.log" 2>&1 &
  pid=$!
  lit() {
    convert "$1" -crop 1024x768+0+0 -colorspace Gray -format "%[fx:mean] %[fx:standard_deviation]" info: |
      awk "{ exit !(\$1 > 0.12 && \$2 > 0.06) }"
  }
  for attempt in $(seq 60); do
    sleep 1
    xwd -root -silent | convert xwd:- "$2"
    if lit "$2"; then break; fi
  done
  sleep 1
  xdotool mousemove 500 400 click 1 sleep 0.5 key 4
  sleep 3
  xwd -root -silent | convert xwd:- "${2%.png}-boxes.png"
  xdotool key q
  wait "$pid"
' _ "$view" "$out"
cat "$out.log"
# The window sits in the top-left corner without a window manager.
statistics() {
  convert "$1" -crop 1024x768+0+0 -colorspace Gray -format "%[fx:mean] %[fx:standard_deviation]\n" info:
}
read -r mean deviation < <(statistics "$out")
read -r boxesMean _ < <(statistics "${out%.png}-boxes.png")
echo "screenshot $out: mean $mean, deviation $deviation; after key 4: mean $boxesMean"
awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m > 0.12 && d > 0.06) }' || {
  echo "the viewer shows no lit picture" >&2
  exit 1
}
awk -v m="$mean" -v b="$boxesMean" 'BEGIN { exit !(b < 0.8 * m) }' || {
  echo "key 4 did not switch the surface to tile outlines" >&2
  exit 1
}
